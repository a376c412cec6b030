import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MainController } from "../src/main/controller";
import { PERMISSION_POLL_DURATION_MS, PERMISSION_POLL_INTERVAL_MS } from "../src/main/permissionMonitor";
import { onboardingStep, type OnboardingFacts } from "../src/domain/onboarding";
import { statusPill, type ReadinessFacts } from "../src/domain/readiness";
import { TextTable } from "../src/i18n/texts";
import type { ModelStatus } from "../src/domain/models";
import type { PermissionStatus } from "../src/main/types";
import type { StubControl } from "../testing/stubBridge.js";
import { installStubBridge, PERMISSIONS_GRANTED, removeStubBridge, statuses, STORED_STATE } from "./support";

let control: StubControl;
let controller: MainController;

const settle = () => vi.advanceTimersByTimeAsync(0);
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const permissionQueries = () => control.callsOf("invoke", "permission_status").length;

const permissions = (patch: Partial<PermissionStatus>): PermissionStatus => ({ ...PERMISSIONS_GRANTED, ...patch });
const NOT_ASKED = permissions({ microphone_permission: "not_determined", accessibility_granted: false });

async function launch(responses: Record<string, unknown> = {}, stored: Record<string, unknown> = {}) {
  control = installStubBridge({
    responses: {
      load_app_state: { value: { ...STORED_STATE, onboardingComplete: false, ...stored } },
      model_statuses: { value: statuses(["quality"]) },
      permission_status: { value: PERMISSIONS_GRANTED },
      ...responses,
    },
  });
  controller = new MainController({ languages: ["en-US"] });
  // Some answers are held or delayed here: start-up is not waited for as a whole.
  void controller.start();
  await settle();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  controller?.dispose();
  removeStubBridge();
  vi.useRealTimers();
});

describe("onboarding step", () => {
  const base: OnboardingFacts = {
    language: "en",
    preset: "quality",
    statusesLoaded: true,
    modelStatuses: statuses(["quality"]) as ModelStatus[],
    inShell: true,
    recordingHealth: "untested",
    permissionStatus: PERMISSIONS_GRANTED,
  };
  it.each([
    ["statuses not loaded yet", { statusesLoaded: false }, "checking"],
    ["no model at all", { modelStatuses: statuses([]) as ModelStatus[] }, "model"],
    ["a failed status query (empty list)", { modelStatuses: [] }, "model"],
    ["only another preset's model", { modelStatuses: statuses(["fast"]) as ModelStatus[] }, "model"],
    ["a development copy counts", { modelStatuses: statuses(["quality"], "dev-external") as ModelStatus[] }, "ready"],
    ["no permission answer yet", { permissionStatus: null }, "permissions"],
    ["microphone never asked", { permissionStatus: permissions({ microphone_permission: "not_determined" }) }, "permissions"],
    [
      "microphone never asked, but a recording worked",
      { permissionStatus: permissions({ microphone_permission: "not_determined" }), recordingHealth: "ready" },
      "ready",
    ],
    ["no synthetic input", { permissionStatus: permissions({ accessibility_granted: false }) }, "permissions"],
    ["everything in place", {}, "ready"],
    ["browser preview", { inShell: false, permissionStatus: null }, "ready"],
  ] as const)("%s", (_name, patch, step) => {
    expect(onboardingStep({ ...base, ...patch })).toBe(step);
  });

  it("moves from the model step on as the install lands, without a reload", async () => {
    await launch({
      model_statuses: { value: statuses([]) },
      download_model: { value: statuses(["quality"])[1] },
      permission_status: { value: NOT_ASKED },
    });
    expect(onboardingStep(facts())).toBe("model");
    await controller.installModel("quality");
    expect(onboardingStep(facts())).toBe("permissions");
    control.respond("permission_status", { value: PERMISSIONS_GRANTED });
    await controller.refreshPermissions();
    expect(onboardingStep(facts())).toBe("ready");
    controller.completeOnboarding();
    expect(controller.state.onboardingComplete).toBe(true);
  });
});

function facts(): OnboardingFacts {
  const state = controller.state;
  return { ...state, inShell: true };
}

describe("permission queries", () => {
  it("asks when the application opens and again when the guide is shown", async () => {
    await launch({ permission_status: { value: NOT_ASKED, delayMs: 5 } });
    // One query at start-up; the guide's own is folded into it while it runs.
    expect(permissionQueries()).toBe(1);
    await advance(5);
    expect(controller.state.permissionStatus).toEqual(NOT_ASKED);
    control.setFocus(true);
    await settle();
    expect(permissionQueries()).toBe(2);
  });

  it("asks once the state says the guide is on screen, and not when it was finished long ago", async () => {
    await launch({ load_app_state: { value: STORED_STATE, delayMs: 10 } }, {});
    await advance(10);
    expect(permissionQueries()).toBe(1);
    controller.dispose();
    await launch({
      load_app_state: { value: { ...STORED_STATE, onboardingComplete: false }, delayMs: 10 },
      permission_status: { value: NOT_ASKED },
    });
    await advance(10);
    expect(permissionQueries()).toBe(2);
  });
});

describe("the guide's end", () => {
  it("is done once the model is ready and the permissions allow dictation; its last card then starts a dictation", async () => {
    await launch({
      model_statuses: { value: statuses([]) },
      permission_status: { value: NOT_ASKED },
      download_model: { value: statuses(["quality"])[1] },
      start_recording: { value: { sample_rate: 48000, channels: 1, target_app: null, target_bundle_id: null } },
    });
    await advance(500);
    expect(controller.state).toMatchObject({ onboardingComplete: false, guideShowsReady: false });
    await controller.installModel("quality");
    control.respond("permission_status", { value: PERMISSIONS_GRANTED });
    await controller.refreshPermissions();
    // Saved at once, so a restart goes straight to the dictation screen; the card stays for now.
    expect(controller.state).toMatchObject({ onboardingComplete: true, guideShowsReady: true });
    await advance(450);
    expect(control.callsOf("invoke", "save_app_state").at(-1)?.args.state.onboardingComplete).toBe(true);
    await controller.startFromGuide();
    expect(control.callsOf("invoke", "start_recording")).toHaveLength(1);
    expect(controller.state).toMatchObject({ dictation: "recording", guideShowsReady: false });
  });

  it("finds everything ready at a start: done without showing its last card", async () => {
    await launch();
    await advance(10);
    expect(controller.state).toMatchObject({ onboardingComplete: true, guideShowsReady: false });
  });

  it("its last card stays while the user looks elsewhere, and leaves once a dictation starts by the shortcut", async () => {
    await launch({
      permission_status: { value: NOT_ASKED },
      start_recording: { value: { sample_rate: 48000, channels: 1, target_app: "Text Editor", target_bundle_id: null } },
    });
    await advance(10);
    control.respond("permission_status", { value: PERMISSIONS_GRANTED });
    await controller.refreshPermissions();
    expect(controller.state.guideShowsReady).toBe(true);
    controller.setSection("configuration");
    controller.setSection("home");
    expect(controller.state.guideShowsReady).toBe(true);
    control.press("Control+Space");
    await settle();
    expect(controller.state).toMatchObject({ dictation: "recording", guideShowsReady: false });
  });

  it("polls every second for twenty seconds after a settings pane was opened", async () => {
    await launch();
    control.reset();
    await controller.openPermissionSettings("accessibility");
    expect(control.commands()).toEqual(["open_accessibility_settings", "permission_status"]);
    await advance(PERMISSION_POLL_INTERVAL_MS * 3);
    expect(permissionQueries()).toBe(4);
    await advance(PERMISSION_POLL_DURATION_MS);
    const total = permissionQueries();
    expect(total).toBe(20);
    await advance(5000);
    expect(permissionQueries()).toBe(total);
  });

  it("keeps one query in flight and one poll running", async () => {
    await launch({ permission_status: { hold: true } });
    control.reset();
    await controller.openPermissionSettings("microphone");
    await controller.openPermissionSettings("microphone");
    await advance(3000);
    expect(permissionQueries()).toBe(0);
    control.release("permission_status", { value: PERMISSIONS_GRANTED });
    control.respond("permission_status", { value: PERMISSIONS_GRANTED });
    await settle();
    await advance(1000);
    // The start-up query was answered; from now on, one poll ticks once a second.
    expect(permissionQueries()).toBe(1);
  });

  it("shows a failed pane and does not poll; a failed query keeps the last status", async () => {
    await launch({ open_microphone_settings: { error: "No sound settings application is installed" } });
    control.reset();
    await controller.openPermissionSettings("microphone");
    expect(controller.state.permissionError).toBe("No sound settings application is installed");
    await advance(3000);
    expect(permissionQueries()).toBe(0);
    control.respond("permission_status", { error: "Permission query failed" });
    await controller.refreshPermissions();
    expect(controller.state.permissionError).toBe("Permission query failed");
    expect(controller.state.permissionStatus).toEqual(PERMISSIONS_GRANTED);
  });

  it("stops polling when the view goes away", async () => {
    await launch();
    await controller.openPermissionSettings("microphone");
    controller.dispose();
    control.reset();
    await advance(5000);
    expect(permissionQueries()).toBe(0);
  });
});

describe("status pill", () => {
  const base: ReadinessFacts = {
    language: "en",
    preset: "quality",
    statusesLoaded: true,
    modelStatuses: statuses(["quality"]) as ModelStatus[],
    downloadingKey: null,
    recordingHealth: "untested",
    permissionStatus: PERMISSIONS_GRANTED,
  };
  it.each([
    ["idle and able to dictate", "idle", {}, "idle", "Ready"],
    ["recording", "recording", { modelStatuses: [] }, "recording", "Recording"],
    ["statuses unknown", "idle", { statusesLoaded: false }, "pending", "Checking"],
    ["no model", "idle", { modelStatuses: statuses([]) as ModelStatus[] }, "attention", "Model needed"],
    ["model installing", "idle", { modelStatuses: statuses([]) as ModelStatus[], downloadingKey: "quality" }, "pending", "Installing"],
    ["no microphone", "idle", { permissionStatus: permissions({ microphone_available: false }) }, "attention", "No microphone"],
    [
      "no microphone reported, yet a recording worked",
      "idle",
      { permissionStatus: permissions({ microphone_available: false }), recordingHealth: "ready" },
      "idle",
      "Ready",
    ],
  ] as const)("%s", (_name, dictation, patch, cls, text) => {
    expect(statusPill(dictation, { ...base, ...patch }, TextTable.en)).toEqual({ cls, text });
  });
});
