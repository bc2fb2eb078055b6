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

// The two views, pdf/ and image/, never import each other: what both use lives one level up,
// in web/src/views, beside frame.ts.
const VIEW_FOLDERS = ['pdf', 'image'];
const viewRules = VIEW_FOLDERS.map((folder) => {
  const others = VIEW_FOLDERS.filter((name) => name !== folder);
  return {
    files: [`web/src/views/${folder}/**/*.{ts,tsx}`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: LAYERS.views.above.flatMap((name) => [`**/${name}`, `**/${name}/**`]),
              message: `web/src/views may import only from ${LAYERS.views.below} (the layers in ARCHITECTURE.md).`,
            },
            {
              group: others.flatMap((name) => [`../${name}`, `../${name}/**`]),
              message: `web/src/views/${folder} may not import from the other view; what both use goes in web/src/views.`,
            },
          ],
        },
      ],
    },
  };
});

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
  ...viewRules,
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
