// The page's routes.
import { IdentityScreen } from "./IdentityScreen";
import { RouteGate } from "./RouteGate";
import { Router, useRouter } from "./router";
import { SetupPage } from "./SetupPage";
import { UnlockPage } from "./UnlockPage";

function Routes() {
  const { location } = useRouter();
  switch (location.path) {
    case "/setup":
      return <SetupPage />;
    case "/unlock":
      return <UnlockPage key={location.key} />;
    default:
      return (
        <RouteGate>
          <IdentityScreen />
        </RouteGate>
      );
  }
}

export function App() {
  return (
    <Router>
      <Routes />
    </Router>
  );
}
