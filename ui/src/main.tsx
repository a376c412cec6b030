import { render } from "preact";
import "@fontsource-variable/inter/wght.css";
import "./styles.css";
import { readPageFlags } from "./flags";
import { MainView } from "./main/MainView";
import { MainController } from "./main/controller";
import { OverlayView } from "./overlay/OverlayView";

const flags = readPageFlags(window.location.search);
const root = document.getElementById("root")!;

if (flags.overlay) {
  document.documentElement.classList.add("overlay-root");
  render(<OverlayView />, root);
} else {
  render(<MainView controller={new MainController({ debug: flags.debug })} />, root);
}
