// The linter for the project's JavaScript, web/ and bench/ (./run-tests runs
// it from the repository's root as web.lint, with prettier's check beside it;
// in web/, `npm run lint`): the recommended rules, the browser's globals for
// the page, Node's for the server, both for the tests and benchmarks. The
// patterns hold whether the root or web/ is the base.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/'] },
  js.configs.recommended,
  {
    files: ['**/*.mjs', '**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: globals.node },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-shadow': 'error',
      'prefer-const': 'error',
      'no-var': 'error',
      // Terminal bytes and control characters are this code's matter.
      'no-control-regex': 'off',
    },
  },
  {
    files: ['**/public/**/*.js'],
    languageOptions: { globals: globals.browser },
  },
  // The browser tests and benchmarks hand functions to the page, which run there.
  {
    files: ['**/test/**/*.mjs', '**/bench/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
