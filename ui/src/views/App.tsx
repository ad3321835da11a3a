// The page's routes.
import { MainLayout } from "./main/MainLayout";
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
          <MainLayout />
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
