// Browser tests: the built bundle in Debian's Chromium, with the stub bridge
// injected before the page's scripts. Saves screenshots for a person to look at.
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { startStaticServer } from "./server.mjs";
import { AssertionError, chromiumPath, distDir, screenshotDir, tests, useBrowser } from "./harness.mjs";
import "./main.tests.mjs";
import "./overlay.tests.mjs";
import "./newcomer.tests.mjs";
import "./layout.tests.mjs";
import "./updates.tests.mjs";

// ---- run -------------------------------------------------------------------------

async function main() {
  if (!existsSync(join(distDir, "index.html"))) throw new Error(`No built bundle in ${distDir}; run the build first`);
  if (!existsSync(chromiumPath)) throw new Error(`Chromium not found at ${chromiumPath} (Debian package "chromium")`);
  await rm(screenshotDir, { recursive: true, force: true });
  await mkdir(screenshotDir, { recursive: true });
  const server = await startStaticServer(distDir);
  const origin = server.origin;
  const profile = await mkdtemp(join(tmpdir(), "dorvel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  useBrowser(context, origin);
  // DORVEL_BROWSER_TESTS=<text> runs only the tests whose names contain it.
  const only = process.env.DORVEL_BROWSER_TESTS;
  let passed = 0;
  let failed = 0;
  try {
    for (const { name, fn } of tests.filter((entry) => !only || entry.name.includes(only))) {
      try {
        await fn();
        passed += 1;
        console.log(`  ok   ${name}`);
      } catch (error) {
        failed += 1;
        console.log(`  FAIL ${name}\n       ${error instanceof AssertionError ? error.message : error.stack}`);
      }
    }
  } finally {
    await context.close();
    await server.close();
    await rm(profile, { recursive: true, force: true });
  }
  console.log(`Screenshots: ${screenshotDir}`);
  console.log(`browser: ${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
