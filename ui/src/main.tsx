import { render } from "preact";
import "./styles.css";
render(<div>hi</div>, document.getElementById("root")!);
