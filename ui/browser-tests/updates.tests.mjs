// The updates panel through the stub bridge: a download with progress, then a
// failure whose long text must stay inside the panel.
import { check, equal, mainResponses, noProblems, openPage, shot, stubEval, test, text, waitForStub, waitForText } from "./harness.mjs";

test("updates panel: progress, then a long failure, without overflow in either language", async () => {
  for (const language of ["en", "uk"]) {
    const page = await openPage("/", { stub: { responses: mainResponses({ language }) } });
    await waitForText(page, "[data-testid=status-pill]", language === "en" ? "Ready" : "Готово");
    await stubEval(page, () => {
      window.__dorvelStub.respond("updater:check", { value: { version: "0.2.12", currentVersion: "0.2.11", notes: "", date: "" } });
      window.__dorvelStub.respond("updater:downloadAndInstall", { hold: true });
      window.__dorvelStub.fire("open-settings");
    });
    const button = page.locator("[data-testid=update-check]");
    await button.scrollIntoViewIfNeeded();
    await button.click();
    await waitForStub(page, () => window.__dorvelStub.heldCount("updater:downloadAndInstall") === 1, undefined, "the download");
    check(await button.isDisabled(), "Check is disabled while an update runs");
    const length = language === "en" ? 48_000_000 : 0;
    await stubEval(page, (contentLength) => {
      window.__dorvelStub.updaterEvent({ event: "Started", data: contentLength ? { contentLength } : {} });
      window.__dorvelStub.updaterEvent({ event: "Progress", data: { chunkLength: 12_000_000 } });
    }, length);
    if (language === "en") {
      await waitForText(page, "[data-testid=update-progress]", "12.0 MB of 48.0 MB");
      const fill = await page.locator(".update-progress-fill").evaluate((node) => node.style.width);
      equal(fill, "25%", "determinate bar");
    } else {
      await waitForText(page, "[data-testid=update-progress]", "12,0 МБ");
      check((await page.locator(".update-progress-indeterminate").count()) === 1, "indeterminate bar without a length");
    }
    await page.locator("[data-testid=update-progress]").scrollIntoViewIfNeeded();
    await shot(page, `updates-progress-${language}`);
    const long = `Update download failed: https://downloads.dorvel.example/releases/0.2.12/${"segment/".repeat(30)}dorvel-0.2.12-x86_64-linux.tar.gz: the transfer ended after 12582912 of 50331648 bytes`;
    await stubEval(page, (error) => window.__dorvelStub.release("updater:downloadAndInstall", { error }), long);
    // One failure, one message: the box says it in the interface language, the updater's words under Details.
    await page.locator("[data-testid=update-error]").waitFor();
    equal(await page.locator("[data-testid=update-status]").count(), 0, "no second notice above it");
    equal(
      await text(page, "[data-testid=update-error] .error-title"),
      language === "en" ? "Could not check or install the update." : "Не вдалося перевірити або встановити оновлення.",
      "said once",
    );
    await page.locator("[data-testid=update-error] summary").click();
    equal(await text(page, "[data-testid=update-error] .error-detail-text"), long, "the whole error is in the details");
    const overflow = await page
      .locator("[data-testid=update-error]")
      .evaluate((node) => node.scrollWidth - node.clientWidth);
    check(overflow <= 0, `the error fits its panel (overflow ${overflow}px)`);
    check(!(await button.isDisabled()), "Check is enabled again");
    await page.locator("[data-testid=update-error]").scrollIntoViewIfNeeded();
    await shot(page, `updates-failed-${language}`);
    noProblems(page);
    await page.close();
  }
});

// Where a check could only fail, none is offered: the panel says where updates come from.
test("updates panel: a package build or one without a feed offers no check and says why", async () => {
  for (const [source, words] of [
    ["package", "updates come with its package manager"],
    ["none", "This build has no update feed"],
    ["unbundled", "cannot update itself"],
  ]) {
    const responses = { ...mainResponses(), update_source: { value: { source } } };
    const page = await openPage("/", { stub: { responses } });
    await waitForText(page, "[data-testid=status-pill]", "Ready");
    await stubEval(page, () => window.__dorvelStub.fire("open-settings"));
    await page.locator("#updates-panel").scrollIntoViewIfNeeded();
    await waitForText(page, "[data-testid=update-status]", words);
    equal(await page.locator("[data-testid=update-check]").count(), 0, `${source}: no Check`);
    if (source === "package") await shot(page, "updates-package-en");
    noProblems(page);
    await page.close();
  }
});
