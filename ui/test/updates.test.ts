import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MainController } from "../src/main/controller";
import { canCheckForUpdates, updateNotice, updateProgress } from "../src/main/updates";
import type { StubControl } from "../testing/stubBridge.js";
import { installStubBridge, modelRecord, removeStubBridge, statuses, STORED_STATE } from "./support";

const ORIGIN = "https://updates.example.test:8443";
const INSTALL_ID = STORED_STATE.installId;
const UPDATE = { version: "0.2.12", currentVersion: "0.2.11", notes: "", date: "" };

let control: StubControl;
let controller: MainController;
let fetchMock: ReturnType<typeof vi.fn>;

const settle = () => vi.advanceTimersByTimeAsync(0);
/** What the panel says now, in the interface language. */
const notice = () => updateNotice(controller.state.update, controller.state.language);
const progressShown = () => {
  const view = updateProgress(controller.state.update, controller.state.language);
  return view ? [view.percent, view.text] : [null, ""];
};

/** The usage events that left the page, as the server would read them. */
function sent() {
  return fetchMock.mock.calls.map(([url, init]) => ({ url, init, body: JSON.parse(init.body) }));
}
const eventNames = () => sent().map((event) => event.body.eventName);
const bodyOf = (name: string) => sent().find((event) => event.body.eventName === name)?.body;

async function startApp(
  options: { responses?: Record<string, unknown>; productOrigin?: string | null; waitForStart?: boolean } = {},
) {
  control = installStubBridge({
    version: "0.2.11",
    productOrigin: options.productOrigin === undefined ? ORIGIN : options.productOrigin,
    responses: {
      load_internal_config: { value: { analyticsDisabled: false } },
      load_app_state: { value: STORED_STATE },
      model_statuses: { value: statuses(["quality"]) },
      ...options.responses,
    },
  });
  controller = new MainController({ languages: ["en-US"] });
  const started = controller.start();
  if (options.waitForStart === false) await settle();
  else await started;
}

/** Presses Check and lets the check answer; the download is held open when asked. */
async function pressCheck() {
  const done = controller.checkForUpdates();
  await settle();
  return done;
}

beforeEach(() => {
  vi.useFakeTimers();
  fetchMock = vi.fn(() => Promise.resolve(new Response(null, { status: 204 })));
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  controller?.dispose();
  removeStubBridge();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("updates panel", () => {
  it("with no update: the latest-version status, no progress, and update_checked as the only event", async () => {
    await startApp({ responses: { "updater:check": { value: null } } });
    fetchMock.mockClear();
    await pressCheck();
    expect(controller.state.update).toEqual({
      status: "latest",
      checking: false,
      foundVersion: "",
      download: null,
      error: "",
      source: "unknown",
    });
    expect(notice()).toBe("You are on the latest version.");
    expect(eventNames()).toEqual(["update_checked"]);
    expect(bodyOf("update_checked").details).toEqual({ language: "en" });
    expect(control.callsOf("updater", "downloadAndInstall")).toHaveLength(0);
  });

  it("downloads with a known length, reports progress, installs and relaunches", async () => {
    await startApp({
      responses: {
        "updater:check": { value: UPDATE },
        "updater:downloadAndInstall": { hold: true },
        "process:restart": { hold: true },
      },
    });
    fetchMock.mockClear();
    const done = pressCheck();
    await settle();
    const panel = () => controller.state.update;
    expect(panel().checking).toBe(true);
    expect(panel().foundVersion).toBe("0.2.12");
    expect(notice()).toBe("Version 0.2.12 is available. Downloading...");

    const steps: Array<[unknown, number | null, string]> = [
      [{ event: "Started", data: { contentLength: 40_000_000 } }, 0, "0 MB of 40.0 MB"],
      [{ event: "Progress", data: { chunkLength: 10_000_000 } }, 25, "10.0 MB of 40.0 MB"],
      [{ event: "Progress", data: { chunkLength: 20_000_000 } }, 75, "30.0 MB of 40.0 MB"],
      // More than announced never shows more than full.
      [{ event: "Progress", data: { chunkLength: 20_000_000 } }, 100, "50.0 MB of 40.0 MB"],
      [{ event: "Finished" }, 100, "Update downloaded."],
    ];
    for (const [event, percent, text] of steps) {
      control.updaterEvent(event);
      expect(progressShown()).toEqual([percent, text]);
    }
    expect(eventNames()).toEqual(["update_checked", "update_available"]);

    control.release("updater:downloadAndInstall", { value: null });
    await settle();
    expect(notice()).toBe("Update installed. Relaunching... (0.2.12)");
    expect(control.callsOf("process", "restart")).toHaveLength(1);
    expect(eventNames()).toEqual(["update_checked", "update_available", "update_installed"]);
    expect(bodyOf("update_available").details).toEqual({ version: "0.2.12" });
    expect(bodyOf("update_installed").details).toEqual({ version: "0.2.12" });

    // The relaunch replaces the process; if it fails instead, that is the
    // update's failure.
    control.release("process:restart", { error: "Failed to restart: No such file or directory (os error 2)" });
    await done;
    expect(panel()).toMatchObject({
      status: "failed",
      error: "Failed to restart: No such file or directory (os error 2)",
      checking: false,
    });
    expect(bodyOf("update_failed").details).toEqual({ reason: "restart", version: "0.2.12" });
  });

  it.each([
    ["once update_installed has left", 300],
    ["after 2 s when the event server never answers", null],
  ])("relaunches %s", async (_, answerAfter) => {
    await startApp({
      responses: { "updater:check": { value: UPDATE }, "process:restart": { hold: true } },
    });
    // The relaunch replaces the process: an event still in flight would be lost.
    let answer: () => void = () => {};
    fetchMock.mockImplementation(
      () => new Promise((resolve) => (answer = () => resolve(new Response(null, { status: 204 })))),
    );
    void pressCheck();
    await settle();
    expect(eventNames().at(-1)).toBe("update_installed");
    const waited = answerAfter ?? 2000;
    await vi.advanceTimersByTimeAsync(waited - 1);
    expect(control.callsOf("process", "restart")).toHaveLength(0);
    if (answerAfter !== null) answer();
    await vi.advanceTimersByTimeAsync(1);
    expect(control.callsOf("process", "restart")).toHaveLength(1);
  });

  it("without a content length: an indeterminate bar, then the downloaded size alone (Ukrainian)", async () => {
    await startApp({
      responses: {
        load_app_state: { value: { ...STORED_STATE, language: "uk" } },
        "updater:check": { value: UPDATE },
        "updater:downloadAndInstall": { hold: true },
      },
    });
    const done = pressCheck();
    await settle();
    expect(notice()).toBe("Доступна версія 0.2.12. Завантажуємо...");
    control.updaterEvent({ event: "Started", data: {} });
    expect(progressShown()).toEqual([null, "Завантажуємо пакет оновлення..."]);
    control.updaterEvent({ event: "Progress", data: { chunkLength: 3_000_000 } });
    control.updaterEvent({ event: "Progress", data: { chunkLength: 2_000_000 } });
    expect(progressShown()).toEqual([null, "5,0 МБ"]);
    control.release("updater:downloadAndInstall", { error: "Update signature check failed: nope" });
    await done;
    expect(notice()).toBe("Не вдалося перевірити або встановити оновлення. (0.2.12)");
  });

  it("shows a long failure in full and reports only which step failed, with the version only once one was found", async () => {
    const long = `Update download failed: https://cdn.example.test/${"x".repeat(250)}: the transfer ended after 10 of 20 bytes`;
    await startApp({ responses: { "updater:check": [{ error: long }, { value: UPDATE }], "updater:downloadAndInstall": { error: long } } });
    fetchMock.mockClear();
    await pressCheck();
    expect(controller.state.update.error).toBe(long);
    expect(notice()).toBe("Could not check or install the update.");
    expect(controller.state.update.checking).toBe(false);
    expect(bodyOf("update_failed").details).toEqual({ reason: "download" });

    fetchMock.mockClear();
    await pressCheck();
    // A new check clears the last one's error before it starts.
    expect(controller.state.update.foundVersion).toBe("0.2.12");
    expect(eventNames()).toEqual(["update_checked", "update_available", "update_failed"]);
    expect(bodyOf("update_failed").details).toEqual({ reason: "download", version: "0.2.12" });
  });

  it.each([
    ["Update check failed: /home/olena/.local/lib/dorvel/current: Permission denied (os error 13)", "check"],
    ["Update download failed: Failed to create a file in /home/olena/.local/lib/dorvel: No space left", "download"],
    ["Update signature check failed for https://cdn.example.test/olena/p.tar.gz: the signature does not match", "signature"],
    ["Update install failed: Failed to move /home/olena/.local/lib/dorvel/0.2.12 aside: Read-only file system", "install"],
    ["Failed to restart: /home/olena/.local/lib/dorvel/0.2.12/bin/dorvel: No such file or directory (os error 2)", "restart"],
    ["/home/olena: something nobody foresaw", "unknown"],
    ["🙂".repeat(200), "unknown"],
  ])("reports %s as the fixed reason %s, with nothing of its text", async (error, reason) => {
    await startApp({ responses: { "updater:check": { error } } });
    fetchMock.mockClear();
    await pressCheck();
    expect(controller.state.update.error).toBe(error);
    const [failed] = sent().filter((event) => event.body.eventName === "update_failed");
    expect(failed.body.details).toEqual({ reason });
    expect(failed.init.body).not.toContain("olena");
    expect(failed.init.body).not.toContain("🙂");
  });

  it("reports a found version only when it reads as a release number", async () => {
    await startApp({
      responses: {
        "updater:check": { value: { ...UPDATE, version: "/home/olena" } },
        "updater:downloadAndInstall": { error: "Update install failed: nope" },
      },
    });
    fetchMock.mockClear();
    await pressCheck();
    expect(bodyOf("update_failed").details).toEqual({ reason: "install" });
  });

  it("ignores a second press while a check runs, and does nothing outside the application", async () => {
    await startApp({ responses: { "updater:check": { hold: true } } });
    const first = controller.checkForUpdates();
    await settle();
    await controller.checkForUpdates();
    expect(control.callsOf("updater", "check")).toHaveLength(1);
    control.release("updater:check", { value: null });
    await first;
    expect(controller.state.update.checking).toBe(false);

    controller.dispose();
    removeStubBridge();
    controller = new MainController({ languages: ["en-US"] });
    await controller.start();
    await controller.checkForUpdates();
    expect(notice()).toBe("Ready to check");
  });

  it("every status follows the language, also one set by a check", async () => {
    await startApp({ responses: { "updater:check": { value: null } } });
    controller.setLanguage("uk");
    expect(notice()).toBe("Готово до перевірки");
    await pressCheck();
    expect(notice()).toBe("Встановлена остання версія.");
    controller.setLanguage("en");
    expect(notice()).toBe("You are on the latest version.");
  });

  it.each([
    [{ source: "package" }, "package", false],
    [{ source: "none" }, "none", false],
    [{ source: "unbundled" }, "unbundled", false],
    [{ source: "feed" }, "feed", true],
    [{ source: "somewhere" }, "unknown", true],
    [null, "unknown", true],
  ] as const)("update_source %j: %s, a check offered: %s", async (answer, source, offered) => {
    await startApp({ responses: { update_source: { value: answer } } });
    expect(controller.state.update.source).toBe(source);
    expect(canCheckForUpdates(controller.state.update.source)).toBe(offered);
  });
});

describe("usage events", () => {
  it("posts each event as JSON to the product's origin, keep-alive, with the event's details", async () => {
    await startApp({
      responses: {
        start_recording: {
          value: { sample_rate: 48000, channels: 1, target_app: "Text Editor", target_bundle_id: "org.gnome.TextEditor" },
        },
        stop_recording_and_transcribe: [
          {
            value: {
              transcript: " привіт світ, hello ",
              command: "whisper-server",
              duration_ms: 812,
              audio_path: "/tmp/a.wav",
              target_app: "Text Editor",
              target_bundle_id: "org.gnome.TextEditor",
            },
          },
          { error: "Accessibility access is off for synthetic keys" },
        ],
        paste_text_to_app: { value: { pasted: true } },
        download_model: { value: modelRecord("fast", true) },
      },
    });
    const common = { preset: "quality", dictationMode: "clean", language: "en", modelMode: "quality" };
    expect(sent()).toHaveLength(1);
    const [open] = sent();
    expect(open.url).toBe(`${ORIGIN}/api/telemetry`);
    expect(open.init).toMatchObject({ method: "POST", keepalive: true, headers: { "Content-Type": "application/json" } });
    expect(open.body).toEqual({
      product: "dorvel",
      platform: "linux",
      version: "0.2.11",
      installId: INSTALL_ID,
      eventName: "app_open",
      details: common,
    });

    for (let round = 0; round < 2; round++) {
      control.press("Control+Space");
      await settle();
      control.press("Control+Space");
      await vi.advanceTimersByTimeAsync(2000);
    }
    expect(eventNames()).toEqual([
      "app_open",
      "recording_started",
      "transcription_succeeded",
      "recording_started",
      "transcription_failed",
    ]);
    expect(bodyOf("recording_started").details).toEqual(common);
    // Counted on the text as formatted and delivered, in UTF-16 units.
    const succeeded = bodyOf("transcription_succeeded").details;
    expect(succeeded).toMatchObject({ ...common, durationMs: 812, wordCount: 3 });
    expect(succeeded.textLength).toBe(controller.state.history[0].text.length);
    expect(bodyOf("transcription_failed").details).toEqual({ ...common, reason: "permission" });

    await controller.installModel("fast");
    await settle();
    expect(bodyOf("model_installed").details).toEqual({ modelMode: "fast", sizeBytes: 487601967 });
  });

  it("sends nothing at all when analytics are disabled, app_open and update events included", async () => {
    await startApp({
      responses: { load_internal_config: { value: { analyticsDisabled: true } }, "updater:check": { value: null } },
    });
    await pressCheck();
    expect(notice()).toBe("You are on the latest version.");
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("sends nothing when internal-config.json cannot be read or parsed", async () => {
    await startApp({
      responses: {
        load_internal_config: { error: "Failed to parse internal config from /home/u/internal-config.json: not JSON" },
        "updater:check": { value: null },
      },
    });
    await pressCheck();
    expect(notice()).toBe("You are on the latest version.");
    expect(controller.state.analyticsDisabled).toBe(true);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("sends nothing before internal-config.json has been read, then what the file allows", async () => {
    for (const disabled of [false, true]) {
      await startApp({
        waitForStart: false,
        responses: { load_internal_config: { hold: true }, "updater:check": { value: null } },
      });
      await pressCheck();
      expect(notice()).toBe("You are on the latest version.");
      expect(fetchMock).not.toHaveBeenCalled();
      control.release("load_internal_config", { value: { analyticsDisabled: disabled } });
      await settle();
      await pressCheck();
      expect(eventNames()).toEqual(disabled ? [] : ["app_open", "update_checked"]);
      controller.dispose();
      removeStubBridge();
      fetchMock.mockClear();
    }
  });

  it("the settings switch writes the internal configuration first, and events stop or start with it", async () => {
    await startApp({
      responses: {
        "updater:check": { value: null },
        save_internal_config: [{ value: { analyticsDisabled: true } }, { error: "Failed to write internal config to /x/internal-config.json: /x/internal-config.json is read-only" }],
      },
    });
    await controller.setAnalyticsEnabled(false);
    expect(control.callsOf("invoke", "save_internal_config").map((call) => call.args)).toEqual([{ analyticsDisabled: true }]);
    expect(controller.state.analyticsDisabled).toBe(true);
    fetchMock.mockClear();
    await pressCheck();
    expect(fetchMock).not.toHaveBeenCalled();
    // A refused write leaves the setting as it was, and says why.
    await controller.setAnalyticsEnabled(true);
    expect(controller.state.analyticsDisabled).toBe(true);
    expect(controller.state.errorText).toContain("is read-only");
  });

  it("sends nothing from a build without a product origin", async () => {
    await startApp({ productOrigin: null, responses: { "updater:check": { value: null } } });
    await pressCheck();
    expect(notice()).toBe("You are on the latest version.");
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("reports the version as unknown while it has not loaded", async () => {
    await startApp({ waitForStart: false, responses: { "app:version": { hold: true }, "updater:check": { value: null } } });
    expect(eventNames()).toEqual([]);
    await pressCheck();
    expect(bodyOf("update_checked").version).toBe("unknown");
  });
});
