import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MainController } from "../src/main/controller";
import { PROGRESS_LINGER_MS } from "../src/main/modelInstaller";
import {
  formatTimeLeft,
  modelActionDisabled,
  modelActionLabel,
  modelBadge,
  progressView,
  TransferRate,
} from "../src/domain/modelPanel";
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
    const view = progressView("en", controller.state.downloadProgress.quality!);
    expect(view).toEqual({ percent: 50, text: "Downloading 50% · 287 MB of 574 MB" });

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

  it("keeps a newcomer where they are once the preset's model is installed", async () => {
    await launch(
      { download_model: [{ value: modelRecord("fast", true) }, { value: modelRecord("quality", true) }] },
      { onboardingComplete: false },
    );
    controller.openModels();
    expect(controller.state.section).toBe("configuration");
    expect(controller.state.focusRequest?.panel).toBe("models");
    await controller.installModel("fast");
    await controller.installModel("quality");
    expect(controller.state.section).toBe("configuration");
  });

  it("measures the transfer's speed from its progress reports, and forgets it when the install ends", async () => {
    vi.setSystemTime(0);
    await launch({ download_model: { hold: true } });
    void controller.installModel("fast");
    await settle();
    control.fire("model-download-progress", progress("fast", "downloading", 0, 487601967));
    vi.setSystemTime(500);
    control.fire("model-download-progress", progress("fast", "downloading", 5_000_000, 487601967));
    expect(controller.state.downloadSpeed.fast).toBeUndefined();
    vi.setSystemTime(2000);
    control.fire("model-download-progress", progress("fast", "downloading", 20_000_000, 487601967));
    expect(controller.state.downloadSpeed.fast).toBe(10_000_000);
    expect(progressView("en", controller.state.downloadProgress.fast!, controller.state.downloadSpeed.fast).text).toBe(
      "Downloading 4% · 20.0 MB of 488 MB · 10.0 MB/s · about 47 s left",
    );
    control.release("download_model", { error: "MODEL_DOWNLOAD_CANCELLED" });
    await settle();
    expect(controller.state.downloadSpeed).toEqual({});
    expect(controller.state.modelErrorKey).toBe("fast");
  });

  it("removes an installed model after the panel asked, and says so in its row when that fails", async () => {
    await launch({
      model_statuses: { value: statuses(["quality", "fast"]) },
      remove_model: [{ value: modelRecord("fast", false) }, { error: "Failed to remove /x/ggml-large-v3-turbo-q5_0.bin: Permission denied (os error 13)" }],
    });
    await controller.removeModel("fast");
    expect(invoked("remove_model").map((call) => call.args)).toEqual([{ modelKey: "fast" }]);
    expect(controller.state.modelStatuses.find((s) => s.key === "fast")?.exists).toBe(false);
    expect(controller.state.modelStatuses.find((s) => s.key === "quality")?.exists).toBe(true);
    await controller.removeModel("quality");
    expect(controller.state).toMatchObject({ modelErrorKey: "quality", modelErrorKind: "remove" });
    expect(controller.state.modelStatuses.find((s) => s.key === "quality")?.exists).toBe(true);
    // A refresh of the list leaves the row's message in place.
    await controller.refreshModelStatuses();
    expect(controller.state.modelErrorKey).toBe("quality");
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
    ["installed", record({}), false, "Ready", "ready", "Remove"],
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
    ["installed in the data folder: it can be removed", "quality", record({}), { inShell: true, dictating: false, downloadingKey: null }, false],
    ["installed, another model installs", "quality", record({}), { inShell: true, dictating: false, downloadingKey: "fast" }, true],
    ["development copy can be prepared", "quality", development, { inShell: true, dictating: false, downloadingKey: null }, false],
    ["while dictating", "quality", missing, { inShell: true, dictating: true, downloadingKey: null }, true],
    ["outside the application", "quality", missing, { inShell: false, dictating: false, downloadingKey: null }, true],
  ] as const)("action button: %s", (_name, key, status, context, disabled) => {
    expect(modelActionDisabled(key, status, context)).toBe(disabled);
  });

  it.each([
    [progress("fast", "downloading", 13107200, 0), undefined, null, "Downloading · 13.1 MB"],
    [progress("fast", "validating", 10, null), 5e6, null, "Validating · 0.0 MB"],
    [progress("fast", "complete", 1, 1), 5e6, 100, "Ready 100% · 0.0 MB of 0.0 MB"],
    [progress("fast", "downloading", 900, 600), undefined, 100, "Downloading 100% · 0.0 MB of 0.0 MB"],
    // Checking the file moves no bytes: no speed, no time left.
    [progress("fast", "validating", 240e6, 480e6), 8e6, 50, "Validating 50% · 240 MB of 480 MB"],
    [progress("fast", "downloading", 240e6, 480e6), 2e6, 50, "Downloading 50% · 240 MB of 480 MB · 2.0 MB/s · about 2 min left"],
  ])("progress %#", (entry, speed, percent, text) => {
    expect(progressView("en", entry, speed)).toEqual({ percent, text });
  });

  it("writes progress in Ukrainian, units included", () => {
    expect(progressView("uk", progress("max", "copying", 540570101, 1081140203), 25e6).text).toBe(
      "Копіювання 50% · 541 МБ з 1,08 ГБ · 25,0 МБ/с · ще близько 22 с",
    );
  });

  it.each([
    [0.2, "about 1 s left", "ще близько 1 с"],
    [47, "about 47 s left", "ще близько 47 с"],
    [89.5, "about 2 min left", "ще близько 2 хв"],
    [600, "about 10 min left", "ще близько 10 хв"],
  ])("time left for %d s", (seconds, en, uk) => {
    expect(formatTimeLeft(seconds, "en")).toBe(en);
    expect(formatTimeLeft(seconds, "uk")).toBe(uk);
  });

  it("measures a transfer over its last few seconds and starts again when the count drops", () => {
    const rate = new TransferRate(4000);
    expect(rate.add(0, 0)).toBeUndefined();
    expect(rate.add(1000, 1_000_000)).toBe(1_000_000);
    expect(rate.add(3000, 7_000_000)).toBe(7_000_000 / 3);
    // Older samples fall out of the window: the rate follows what arrives now.
    expect(rate.add(6000, 19_000_000)).toBe(3_600_000);
    expect(rate.add(6500, 100)).toBeUndefined();
  });
});
