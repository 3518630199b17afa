// Builds the page for embedding: node ui/build.mjs OUTDIR writes
//   OUTDIR/index.html
//   OUTDIR/assets/index-<hash>.js   (all modules of src/ bundled, minified)
//   OUTDIR/assets/index-<hash>.css
//   OUTDIR/assets/strength-<hash>.js  (the password strength estimator, which
//                                      the page loads only when it asks for a
//                                      new password: the page starts without it)
// where <hash> is the first 12 hex digits of the SHA-256 of the file's bytes,
// and index.html names those files; the page's script knows the estimator's
// name as STRENGTH_URL. The same sources give the same bytes.

import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

async function bundle(entry, define = {}) {
  const result = await build({
    define,
    entryPoints: [path.join(here, entry)],
    bundle: true,
    minify: true,
    format: 'esm',
    target: ['es2022'],
    charset: 'utf8',
    legalComments: 'none',
    write: false,
    logLevel: 'warning',
  });
  if (result.outputFiles.length !== 1) throw new Error(`expected one output for ${entry}`);
  return Buffer.from(result.outputFiles[0].contents);
}

const hashOf = (bytes) => createHash('sha256').update(bytes).digest('hex').slice(0, 12);

async function main() {
  const outArg = process.argv[2];
  if (!outArg) {
    console.error('usage: node build.mjs OUTDIR');
    process.exit(2);
  }
  const out = path.resolve(outArg);
  const assets = path.join(out, 'assets');

  const strength = await bundle('src/strength.js');
  const strengthName = `strength-${hashOf(strength)}.js`;
  const js = await bundle('src/main.js', { STRENGTH_URL: JSON.stringify(`/assets/${strengthName}`) });
  const css = await bundle('src/style.css');
  const jsName = `index-${hashOf(js)}.js`;
  const cssName = `index-${hashOf(css)}.css`;

  const source = await readFile(path.join(here, 'index.html'), 'utf8');
  const scriptRef = 'src="/src/main.js"';
  const styleRef = 'href="/src/style.css"';
  if (!source.includes(scriptRef) || !source.includes(styleRef)) {
    throw new Error('index.html must refer to /src/main.js and /src/style.css');
  }
  const html = source.replace(scriptRef, `src="/assets/${jsName}"`).replace(styleRef, `href="/assets/${cssName}"`);

  await mkdir(assets, { recursive: true });
  // Leave no older build's assets behind to be embedded with this one.
  for (const name of await readdir(assets)) {
    if (/^(index|strength)-[0-9a-f]+\.(js|css)$/.test(name) && ![jsName, cssName, strengthName].includes(name)) {
      await rm(path.join(assets, name));
    }
  }
  await writeFile(path.join(assets, jsName), js);
  await writeFile(path.join(assets, strengthName), strength);
  await writeFile(path.join(assets, cssName), css);
  await writeFile(path.join(out, 'index.html'), html);
}

main().catch((error) => {
  console.error(error.message ?? error);
  process.exit(1);
});
