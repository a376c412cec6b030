import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MainController } from "../src/main/controller";
import { PROGRESS_LINGER_MS } from "../src/main/modelInstaller";
import { modelActionDisabled, modelActionLabel, modelBadge, progressView } from "../src/domain/modelPanel";
import { TextTable } from "../src/i18n/texts";
import type { ModelStatus } from "../src/domain/models";
import type { ModelKey } from "../src/domain/presets";
import type { StubControl } from "../testing/stubBridge.js";
import { installStubBridge, modelRecord, PERMISSIONS_GRANTED, removeStubBridge, statuses, STORED_STATE } from "./support";

let control: StubControl;
let controller: MainController;

const settle = () => vi.advanceTimersByTimeAsync(0);
const invoked = (name: string) => control.callsOf("invoke", name);
const progress = (key: ModelKey, phase: string, downloadedBytes: number, totalBytes: number | null) => ({
  key,
  phase,
  downloadedBytes,
  totalBytes,
});

async function launch(responses: Record<string, unknown> = {}, stored: Record<string, unknown> = {}) {
  control = installStubBridge({
    responses: {
      load_app_state: { value: { ...STORED_STATE, ...stored } },
      model_statuses: { value: statuses([]) },
      permission_status: { value: PERMISSIONS_GRANTED },
      ...responses,
    },
  });
  controller = new MainController({ languages: ["en-US"] });
  await controller.start();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  controller?.dispose();
  removeStubBridge();
  vi.useRealTimers();
});

describe("installing a model", () => {
  it("shows live progress, updates the list, warms the model up and clears the progress afterwards", async () => {
    await launch({ download_model: { hold: true } });
    const install = controller.modelAction("quality");
    await settle();
    expect(controller.state.selectedModel).toBe("quality");
    expect(controller.state.downloadingKey).toBe("quality");
    // Until the core's first event, a placeholder at zero of the expected size.
    expect(controller.state.downloadProgress.quality).toEqual(progress("quality", "downloading", 0, 574041195));

    control.fire("model-download-progress", progress("quality", "downloading", 287020597, 574041195));
    control.fire("model-download-progress", { ...progress("fast", "downloading", 1, 2), key: "turbo" });
    expect(Object.keys(controller.state.downloadProgress)).toEqual(["quality"]);
    const view = progressView(TextTable.en, controller.state.downloadProgress.quality!);
    expect(view).toEqual({ percent: 50, text: "Downloading 50% / 274 MB of 547 MB" });

    control.fire("model-download-progress", progress("quality", "validating", 574041195, 574041195));
    control.fire("model-download-progress", progress("quality", "complete", 574041195, 574041195));
    control.release("download_model", { value: modelRecord("quality", true) });
    await install;
    expect(controller.state.downloadingKey).toBeNull();
    expect(controller.state.modelStatuses.map((s) => [s.key, s.exists])).toEqual([
      ["max", false],
      ["quality", true],
      ["medium", false],
      ["fast", false],
    ]);
    expect(invoked("warmup_model").map((call) => call.args)).toEqual([
      { modelMode: "quality", useGpu: true, language: "en" },
    ]);
    expect(controller.state.downloadProgress.quality?.phase).toBe("complete");
    await vi.advanceTimersByTimeAsync(PROGRESS_LINGER_MS - 1);
    expect(controller.state.downloadProgress.quality).toBeDefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.state.downloadProgress.quality).toBeUndefined();
  });

  it("cancels: the core is told, and the failure reads as a neutral cancellation", async () => {
    await launch({ download_model: { hold: true } });
    const install = controller.modelAction("fast");
    await settle();
    await controller.modelAction("fast");
    expect(invoked("cancel_model_download")).toHaveLength(1);
    control.release("download_model", { error: "MODEL_DOWNLOAD_CANCELLED" });
    await install;
    expect(controller.state.modelError).toBe("Model installation cancelled.");
    expect(controller.state.downloadingKey).toBeNull();
    expect(invoked("warmup_model")).toHaveLength(0);
  });

  it("keeps the list on a failure and installs again on retry", async () => {
    await launch({
      download_model: [
        { error: "Model download failed for Whisper Small.\ncurl: (22) The requested URL returned error: 404" },
        { value: modelRecord("fast", true) },
      ],
    });
    controller.selectModel("fast");
    await controller.installModel("fast");
    expect(controller.state.modelError).toContain("Model download failed for Whisper Small.");
    expect(controller.state.modelStatuses.every((status) => !status.exists)).toBe(true);
    await controller.installModel(controller.state.selectedModel);
    expect(controller.state.modelError).toBe("");
    expect(controller.state.modelStatuses.find((status) => status.key === "fast")?.exists).toBe(true);
  });

  it("runs one install at a time", async () => {
    await launch({ download_model: { hold: true } });
    void controller.installModel("medium");
    await settle();
    await controller.installModel("max");
    await controller.modelAction("fast");
    expect(invoked("download_model").map((call) => call.args)).toEqual([{ modelKey: "medium" }]);
    expect(invoked("cancel_model_download")).toHaveLength(0);
    control.release("download_model", { value: modelRecord("medium", true) });
    await settle();
  });

  it.each([
    ["cool", { modelMode: "fast", useGpu: false, language: "en" }],
    ["quality", { modelMode: "fast", useGpu: true, language: "en" }],
  ] as const)("warms a fresh small model up with the settings of the %s preset's choice", async (preset, warmup) => {
    await launch({ download_model: { value: modelRecord("fast", true) } }, { preset });
    await controller.installModel("fast");
    expect(invoked("warmup_model").map((call) => call.args)).toEqual([warmup]);
  });

  it("brings a newcomer back to the guide once the preset's model is installed", async () => {
    await launch(
      { download_model: [{ value: modelRecord("fast", true) }, { value: modelRecord("quality", true) }] },
      { onboardingComplete: false },
    );
    controller.openModels();
    expect(controller.state.section).toBe("configuration");
    expect(controller.state.focusRequest?.panel).toBe("models");
    await controller.installModel("fast");
    expect(controller.state.section).toBe("configuration");
    await controller.installModel("quality");
    expect(controller.state.section).toBe("home");
  });

  it("does nothing outside the application", async () => {
    removeStubBridge();
    controller = new MainController({ languages: ["en"] });
    await controller.installModel("fast");
    expect(controller.state.downloadingKey).toBeNull();
    expect(controller.state.downloadProgress).toEqual({});
  });
});

describe("models panel rules", () => {
  const t = TextTable.en;
  const record = (patch: Partial<ModelStatus>) => ({ ...(modelRecord("quality", true) as ModelStatus), ...patch });
  const broken = record({ checksumVerified: true, checksumValid: false });
  const development = record({ source: "dev-external" });
  const missing = modelRecord("quality", false) as ModelStatus;

  it.each([
    ["installing", record({}), true, "Installing", "pending", "Cancel"],
    ["broken file", broken, false, "Fix required", "attention", "Fix"],
    ["installed", record({}), false, "Ready", "ready", "Done"],
    ["development copy", development, false, "Available", "ready", "Prepare"],
    ["absent", missing, false, "Install required", "attention", "Download"],
    ["no record", undefined, false, "Install required", "attention", "Download"],
  ])("%s", (_name, status, hasProgress, badge, cls, action) => {
    expect(modelBadge(t, status, hasProgress)).toEqual({ text: badge, cls });
    expect(modelActionLabel(t, status, hasProgress)).toBe(action);
  });

  it.each([
    ["another model installs", "fast", missing, { inShell: true, dictating: false, downloadingKey: "quality" }, true],
    ["this model installs", "quality", missing, { inShell: true, dictating: false, downloadingKey: "quality" }, false],
    ["installed in the data folder", "quality", record({}), { inShell: true, dictating: false, downloadingKey: null }, true],
    ["development copy can be prepared", "quality", development, { inShell: true, dictating: false, downloadingKey: null }, false],
    ["while dictating", "quality", missing, { inShell: true, dictating: true, downloadingKey: null }, true],
    ["outside the application", "quality", missing, { inShell: false, dictating: false, downloadingKey: null }, true],
  ] as const)("action button: %s", (_name, key, status, context, disabled) => {
    expect(modelActionDisabled(key, status, context)).toBe(disabled);
  });

  it.each([
    [progress("fast", "downloading", 13107200, 0), null, "Downloading / 12.5 MB"],
    [progress("fast", "validating", 10, null), null, "Validating / 0.0 MB"],
    [progress("fast", "complete", 1, 1), 100, "Ready 100% / 0.0 MB of 0.0 MB"],
    [progress("fast", "downloading", 900, 600), 100, "Downloading 100% / 0.0 MB of 0.0 MB"],
  ])("progress %#", (entry, percent, text) => {
    expect(progressView(t, entry)).toEqual({ percent, text });
  });

  it("writes progress in Ukrainian", () => {
    expect(progressView(TextTable.uk, progress("max", "copying", 540570101, 1081140203)).text).toBe(
      "Копіювання 50% / 516 MB з 1.01 GB",
    );
  });
});
