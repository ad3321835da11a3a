// Page start-up: the theme first, then crash capture, then the route.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installCrashCapture } from "./runtime/crash";
import { applyTheme, currentTheme } from "./runtime/theme";
import { App } from "./views/App";
import "./views/theme.css";
import "./views/app.css";

async function start() {
  applyTheme(await currentTheme());
  installCrashCapture();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

void start();
