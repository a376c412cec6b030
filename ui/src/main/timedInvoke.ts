// Commands the interface will not wait on forever, and plain waiting.
import { errorText, invoke } from "../shell";
import { transcriptionTimeoutText } from "../domain/dictationText";

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Races a command against a time limit; the command itself keeps running on time-out. */
export function invokeWithTimeout<T>(
  command: string,
  args: Record<string, unknown>,
  limitMs: number,
  message: string = transcriptionTimeoutText(limitMs),
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(message), limitMs);
    invoke<T>(command, args).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(errorText(error));
      },
    );
  });
}
