import { Component, type ErrorInfo, type ReactNode } from "react";
import { errorText } from "../errors";
import { CrashScreen } from "./StartScreen";

/** A failure while drawing replaces the whole page by the crash box. */
export class ErrorBoundary extends Component<{ children: ReactNode }, { error: string | null }> {
  override state = { error: null as string | null };

  static getDerivedStateFromError(e: unknown) {
    return { error: errorText(e) };
  }

  override componentDidCatch(_e: unknown, _info: ErrorInfo) {}

  override render() {
    return this.state.error !== null ? <CrashScreen error={this.state.error} /> : this.props.children;
  }
}
