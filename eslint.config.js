import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The front end's layers (ARCHITECTURE.md): each folder of web/src imports only from the
// folders below it. root may import all of them; views' subfolders import each other and
// the views top level freely. web/src/test (test helpers) is left out.
const LAYERS = {
  views: { below: 'store', above: ['root', 'notes', 'export', 'bridge'] },
  notes: { below: 'store', above: ['root', 'views', 'export', 'bridge'] },
  export: { below: 'store and bridge', above: ['root', 'views', 'notes'] },
  store: { below: 'bridge', above: ['root', 'views', 'notes', 'export'] },
  bridge: { below: 'nothing of web/src', above: ['root', 'views', 'notes', 'export', 'store'] },
};

const layerRules = Object.entries(LAYERS).map(([folder, { below, above }]) => ({
  files: [`web/src/${folder}/**/*.{ts,tsx}`],
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: [
          {
            group: above.flatMap((name) => [`**/${name}`, `**/${name}/**`]),
            message: `web/src/${folder} may import only from ${below} (the layers in ARCHITECTURE.md).`,
          },
        ],
      },
    ],
  },
}));

export default tseslint.config(
  { ignores: ['dist/**', 'build/**', 'node_modules/**', 'e2e/artifacts/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['web/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  ...layerRules,
  {
    files: ['e2e/**/*.{js,mjs,ts}', 'bench/**/*.mjs', 'fixtures/**/*.mjs', '*.config.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
  {
    // Scripts the benchmarks run in the web view's page.
    files: ['bench/**/page/*.js'],
    languageOptions: { globals: globals.browser, sourceType: 'script' },
  },
  {
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
