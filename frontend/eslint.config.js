import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...svelte.configs.recommended,
  {
    rules: {
      // A string in braces keeps its edge spaces where Svelte trims plain text at a block's edge.
      'svelte/no-useless-mustaches': 'off',
      // Lists of panel data are keyed only where rows keep state: a duplicate key in an answer
      // from outside would stop the whole view.
      'svelte/require-each-key': 'off',
    },
  },
  {
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser },
    },
  },
  {
    // Runes modules: plain JavaScript that the Svelte compiler reads for $state and friends.
    files: ['**/*.svelte.js'],
    languageOptions: { parser: svelte.parser },
  },
  {
    // Browser tests, benchmarks and dev scripts run under Node.
    files: ['e2e/**', 'dev/**', '*.config.js', 'src/**/*.test.js'],
    languageOptions: { globals: { ...globals.node } },
  },
];
