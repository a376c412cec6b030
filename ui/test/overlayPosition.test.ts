import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Monitor } from "../src/shell";
import {
  clampToWorkArea,
  defaultOverlayPosition,
  forgetOverlayPosition,
  isOnAMonitor,
  loadOverlayPosition,
  OVERLAY_POSITION_KEY,
  overlayPhysicalSize,
  saveOverlayPosition,
} from "../src/overlay/position";
import { createMemoryStorage } from "./support";

const monitor = (x: number, y: number, width: number, height: number, scaleFactor = 1): Monitor => ({
  name: null,
  position: { x, y },
  size: { width, height },
  workArea: { position: { x, y }, size: { width, height } },
  scaleFactor,
});

describe("overlay placement", () => {
  it("centres the default position above the bottom of a 2x work area", () => {
    const retina = monitor(0, 0, 2880, 1750, 2);
    expect(overlayPhysicalSize(retina)).toEqual({ width: 1040, height: 192 });
    expect(defaultOverlayPosition(retina)).toEqual({ x: 920, y: 1318 });
    expect(defaultOverlayPosition({ ...monitor(100, 30, 1920, 1050), scaleFactor: 0 })).toEqual({ x: 800, y: 864 });
  });

  const left = monitor(0, 0, 1920, 1080);
  const right = monitor(1920, 0, 1280, 1024);
  it.each([
    ["no monitors: unchanged", { x: 5000.4, y: -20 }, [], { x: 5000.4, y: -20 }],
    ["inside: only rounded", { x: 100.6, y: 200.2 }, [left, right], { x: 101, y: 200 }],
    ["past the right edge of the first", { x: 1500, y: 500 }, [left, right], { x: 1400, y: 500 }],
    ["centre on the second monitor", { x: 2000, y: 950 }, [left, right], { x: 2000, y: 928 }],
    ["on a monitor that is gone", { x: 9000, y: 9000 }, [left, right], { x: 1400, y: 984 }],
    ["above the top", { x: 10, y: -300 }, [left], { x: 10, y: 0 }],
    ["window wider than the area", { x: 50, y: 50 }, [monitor(0, 0, 400, 300)], { x: 0, y: 50 }],
  ] as const)("%s", (_name, position, monitors, expected) => {
    expect(clampToWorkArea(position, 520, 96, monitors)).toEqual(expected);
  });
});

describe("a spot on a monitor", () => {
  const left = monitor(0, 0, 1920, 1080);
  const right = monitor(1920, 0, 1280, 1024);
  it.each([
    ["inside the first", { x: 700, y: 834 }, true],
    ["centre on the second", { x: 2000, y: 500 }, true],
    ["the top-left corner, centre inside", { x: 0, y: 0 }, true],
    ["centre left of every monitor", { x: -400, y: 100 }, false],
    ["below the second, which is shorter", { x: 2000, y: 1030 }, false],
  ] as const)("%s", (_name, position, expected) => {
    expect(isOnAMonitor(position, 520, 96, [left, right])).toBe(expected);
  });
  it("is on none when there are none", () => {
    expect(isOnAMonitor({ x: 0, y: 0 }, 520, 96, [])).toBe(false);
  });
});

describe("saved overlay position", () => {
  let storage: ReturnType<typeof createMemoryStorage>;
  beforeEach(() => {
    storage = createMemoryStorage();
    Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true });
  });
  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it.each([
    [null, null],
    ["not json", null],
    ['{"x":"10","y":5}', null],
    ['{"x":10}', null],
    ["[1,2]", null],
    ['{"x":1e999,"y":0}', null],
    ['{"x":10.6,"y":-4.2}', { x: 11, y: -4 }],
  ])("loads %j as %j", (raw, expected) => {
    if (raw !== null) storage.setItem(OVERLAY_POSITION_KEY, raw);
    expect(loadOverlayPosition()).toEqual(expected);
  });

  it("writes rounded integers and survives a storage that throws", () => {
    saveOverlayPosition({ x: 12.5, y: 7.4 });
    expect(storage.getItem(OVERLAY_POSITION_KEY)).toBe('{"x":13,"y":7}');
    storage.failing = true;
    expect(() => saveOverlayPosition({ x: 1, y: 2 })).not.toThrow();
    expect(loadOverlayPosition()).toBeNull();
  });

  it("is forgotten on request", () => {
    saveOverlayPosition({ x: 3, y: 4 });
    forgetOverlayPosition();
    expect(storage.getItem(OVERLAY_POSITION_KEY)).toBeNull();
  });
});
