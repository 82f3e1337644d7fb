// Figures of the web page, in Debian's chromium on this machine's loopback
// (a benchmark: it reports and asserts nothing):
// - the bytes the intro's page transfers, each file compressed with gzip as
//   a static host sends it (goal: at most 4 MB);
// - the time from opening the page to its first picture (goal: 1.5 s), the
//   median of five loads;
// - the pace of the intro played in real time: wall time over emulated time
//   from the first picture to the program's end (goal: 1.00 +- 0.01), the
//   emulated span from the native headless capture of the same run.
//
//   node bench.mjs NATIVE_BUILD WEB_BUILD
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const [nativeBuild, webBuild] = process.argv.slice(2);
const pageDir = path.join(webBuild, 'page');

let sent = 0;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  const file = path.join(pageDir, path.normalize(name));
  if (!file.startsWith(pageDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404).end();
    return;
  }
  const body = zlib.gzipSync(fs.readFileSync(file), { level: 9 });
  sent += body.length;
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
    'Content-Encoding': 'gzip', 'Content-Length': body.length });
  res.end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const address = `http://127.0.0.1:${server.address().port}/`;

// The intro's emulated span from its first picture to its end.
const capture = fs.mkdtempSync(path.join(os.tmpdir(), 'quarvel-bench-'));
spawnSync(path.join(nativeBuild, 'apps/quarvel-fli/quarvel-fli'), ['--headless', '--drive',
  `D=${path.join(nativeBuild, 'medium')},ro`, '--cwd', 'D:\\ANI', '--capture', path.join(capture, 'c'), '--', 'intro.dat'],
{ stdio: 'ignore' });
const lines = fs.readFileSync(path.join(capture, 'c', 'timing.tsv'), 'utf8').trim().split('\n').slice(1);
const emulatedMs = Number(lines[lines.length - 1].split('\t')[1]) - Number(lines[0].split('\t')[1]);
fs.rmSync(capture, { recursive: true, force: true });

const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath, args, headless: true });
const firsts = [];
let bytes = 0;
for (let i = 0; i < 5; ++i) {
  const context = await browser.newContext();
  const page = await context.newPage();
  sent = 0;
  const start = Date.now();
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('screen').dataset.firstAt, null, { timeout: 30000, polling: 10 });
  firsts.push(Date.now() - start);
  await page.waitForLoadState('networkidle');
  bytes = sent;
  if (i < 4) {
    await context.close();
    continue;
  }
  const held = await page.waitForFunction(() => document.body.dataset.heldAt, null, { timeout: 180000 });
  await held.dispose();
  const wallMs = await page.evaluate(() => Number(document.body.dataset.heldAt) - Number(document.getElementById('screen').dataset.firstAt));
  console.log(`intro in real time: ${(wallMs / 1000).toFixed(3)} s wall over ${(emulatedMs / 1000).toFixed(3)} s emulated = ${(wallMs / emulatedMs).toFixed(4)} (goal 1.00 +- 0.01)`);
  await context.close();
}
firsts.sort((a, b) => a - b);
console.log(`bytes transferred for the intro, gzip: ${bytes} (${(bytes / 1e6).toFixed(2)} MB; goal <= 4 MB)`);
console.log(`first picture after opening the page: median ${firsts[2]} ms of ${firsts.join(', ')} (goal <= 1500 ms)`);
await browser.close();
server.close();
