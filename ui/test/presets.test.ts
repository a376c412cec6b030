import { describe, expect, it } from "vitest";
import coreTable from "../../transcription/presets.cpp?raw";
import { DEFAULT_PRESET, PRESET_KEYS, PRESET_MODELS, PresetTable } from "../src/domain/presets";
import { LANGUAGES } from "../src/i18n/texts";

// The core picks the model of a dictation started without the interface
// (`dorvel transcribe`, the start-up warm-up) from its own copy of the table.
function corePresets(): { named: Map<string, [string, boolean]>; fallback: [string, boolean] } {
  const named = new Map<string, [string, boolean]>();
  for (const match of coreTable.matchAll(/if \(preset == "(\w+)"\) return \{"(\w+)", (true|false)\};/g)) {
    named.set(match[1], [match[2], match[3] === "true"]);
  }
  const fallback = /\n\s*return \{"(\w+)", (true|false)\};\n\}/.exec(coreTable);
  if (!fallback) throw new Error("the core's preset table has no fallback");
  return { named, fallback: [fallback[1], fallback[2] === "true"] };
}

describe("preset models", () => {
  it("agree with the core's table, the default preset being the core's fallback", () => {
    const core = corePresets();
    for (const key of PRESET_KEYS) {
      const expected = core.named.get(key) ?? core.fallback;
      expect([PRESET_MODELS[key].modelMode, PRESET_MODELS[key].useGpu], key).toEqual(expected);
    }
    expect([PRESET_MODELS[DEFAULT_PRESET].modelMode, PRESET_MODELS[DEFAULT_PRESET].useGpu]).toEqual(core.fallback);
    expect([...core.named.keys()].every((key) => (PRESET_KEYS as readonly string[]).includes(key))).toBe(true);
  });

  it("are the same in every language", () => {
    for (const language of LANGUAGES) {
      for (const key of PRESET_KEYS) {
        expect(PresetTable[language][key]).toMatchObject(PRESET_MODELS[key]);
      }
    }
  });
});
