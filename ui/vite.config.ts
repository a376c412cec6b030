import { defineConfig } from "vitest/config";

// The native shell compiles the bundle into the binary and serves it from its
// own URI scheme: the page, one script and one style sheet under fixed names
// without hashes, plus the interface's font files, which stay files (served
// with their own type) rather than data: URLs inside the style sheet.
const isFont = (name: string) => /\.woff2?$/.test(name);

// The development server's page also talks to the server itself, for hot
// reloading over a WebSocket. Only that page: the bundle's policy (the tag in
// index.html and the application's header) names no loopback address.
const DEV_SERVER = { host: "127.0.0.1", port: 1420 };
const developmentPolicy = {
  name: "dorvel-development-policy",
  apply: "serve" as const,
  transformIndexHtml: (html: string) =>
    html.replace("connect-src 'self'", `connect-src 'self' ws://${DEV_SERVER.host}:${DEV_SERVER.port}`),
};

export default defineConfig({
  base: "/",
  plugins: [developmentPolicy],
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  server: {
    ...DEV_SERVER,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: (file: string) => !isFont(file),
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/index.js",
        assetFileNames: (asset) =>
          asset.names.some(isFont) ? "assets/fonts/[name][extname]" : "assets/index[extname]",
        codeSplitting: false,
      },
    },
  },
  test: {
    include: ["test/**/*.test.{ts,tsx}"],
    environment: "node",
    // Clock times in the tests are written for one time zone.
    env: { TZ: "UTC" },
  },
});
