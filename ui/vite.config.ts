// Builds the page into dist/, everything bundled: the page loads nothing from outside.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  build: { outDir: "dist", emptyOutDir: true, assetsInlineLimit: 0 },
  test: { include: ["tests/unit/**/*.test.ts"] },
});
