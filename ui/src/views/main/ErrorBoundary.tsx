// Keeps a drawing failure of the main layout from blanking the window: logs
// it, stores a crash report and offers to draw again.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { capture } from "../../runtime/crash";
import { log } from "../../runtime/log";

export class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state: { error: Error | null } = { error: null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    const trace = info.componentStack ?? "";
    log.app.error("uncaught error:", error.message, trace);
    capture(error.message, error.stack || trace, "ui-error-boundary");
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <main className="screen">
        <div className="panel" role="alert">
          <h1>Something went wrong</h1>
          <p className="error">{this.state.error.message}</p>
          <button type="button" onClick={() => this.setState({ error: null })}>
            try again
          </button>
        </div>
      </main>
    );
  }
}
