import { useEffect, useState } from "preact/hooks";
import type { MainController } from "./controller";
import type { MainState } from "./types";

/** Re-renders the calling component whenever the controller's state changes. */
export function useControllerState(controller: MainController): MainState {
  const [state, setState] = useState(controller.state);
  useEffect(() => {
    setState(controller.state);
    return controller.subscribe(setState);
  }, [controller]);
  return state;
}
