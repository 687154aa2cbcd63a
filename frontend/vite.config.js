import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';

// `KEELPOST_URL=http://127.0.0.1:PORT npm run dev` forwards calls and events to a running
// `keelpost-desktop` served on loopback; open the dev page with the same ?token=.
const app = process.env.KEELPOST_URL;
const forward = app && { target: app, changeOrigin: true, headers: { origin: new URL(app).origin } };
const proxy = app ? { '/rpc': forward, '/events': forward } : undefined;

export default defineConfig({
  plugins: [tailwindcss(), svelte()],
  // Relative asset paths: the page is served both from the shell's own scheme and from a
  // loopback address, always with index.html at the root.
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  server: { proxy },
  test: {
    include: ['src/**/*.test.js'],
  },
});
