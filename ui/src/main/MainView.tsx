import { useEffect } from "preact/hooks";
import { TextTable } from "../i18n/texts";
import type { MainController } from "./controller";
import type { Section } from "./types";
import { useControllerState } from "./useController";
import { HomeScreen } from "./screens/HomeScreen";
import { OnboardingScreen } from "./screens/OnboardingScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { HistoryScreen } from "./screens/HistoryScreen";
import { DevPanel } from "./screens/DevPanel";
import { StatusPillView } from "./components/StatusPillView";
import { InlineText } from "./components/InlineText";
import { onboardingActive } from "../domain/onboarding";
import { AudioLines, History, Settings } from "lucide-preact";
import { Icon, type IconComponent } from "./components/Icon";

const SECTION_ICONS: Record<Section, IconComponent> = { home: AudioLines, configuration: Settings, history: History };

const MONOGRAM = "Dv";

export function MainView({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];

  useEffect(() => {
    void controller.start();
    return () => controller.dispose();
  }, [controller]);

  // Screen readers pick the voice and the spell checker its dictionary from this.
  useEffect(() => {
    document.documentElement.lang = state.language;
  }, [state.language]);

  // In the narrow window's icon rail the label is shown as a tooltip of our
  // own, inside the window, on hover and on keyboard focus alike.
  const navItem = (id: Section) => {
    const active = state.section === id;
    return (
      <button
        type="button"
        class={`nav-item${active ? " nav-item-active" : ""}`}
        aria-current={active ? "page" : undefined}
        aria-label={t.nav[id]}
        onClick={() => controller.setSection(id)}
      >
        <span class="nav-icon">
          <Icon icon={SECTION_ICONS[id]} />
        </span>
        <span class="nav-label" aria-hidden="true">
          {t.nav[id]}
        </span>
        <span class="nav-tooltip" role="presentation" aria-hidden="true">
          {t.nav[id]}
        </span>
      </button>
    );
  };

  const title = state.recordingInfo?.target_app || state.lastTargetApp || t.targetFallback;
  const showOnboarding = onboardingActive(state) || state.guideShowsReady;

  return (
    <div class="app-shell">
      <aside class="sidebar">
        <div class="sidebar-spacer" />
        <nav class="nav" aria-label={t.sectionsLabel}>
          <div class="nav-caption">{t.sectionsLabel}</div>
          {navItem("home")}
          {navItem("configuration")}
          <div class="nav-caption">{t.systemLabel}</div>
          {navItem("history")}
        </nav>
        <footer class="sidebar-footer">
          <span class="shortcut-line" data-testid="shortcut-status">
            <InlineText text={state.shortcutStatus} />
          </span>
        </footer>
      </aside>
      <main class="content">
        <header class="topbar">
          <button type="button" class="home-button" aria-label={t.homeAria} onClick={() => controller.setSection("home")}>
            {MONOGRAM}
          </button>
          <h1 class="topbar-title" data-testid="target-title" data-may-truncate="">
            {title}
          </h1>
          <StatusPillView state={state} testId="status-pill" />
        </header>
        {/* One scroller per section: each visit starts at the top. */}
        <div class="content-scroll" key={state.section}>
          {state.section === "home" &&
            (showOnboarding ? <OnboardingScreen controller={controller} /> : <HomeScreen controller={controller} />)}
          {state.section === "configuration" && <SettingsScreen controller={controller} />}
          {state.section === "history" && <HistoryScreen controller={controller} />}
          {controller.debug && <DevPanel controller={controller} />}
        </div>
      </main>
    </div>
  );
}
