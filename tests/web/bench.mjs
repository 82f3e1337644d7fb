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
// - the processor time of a looping animation (LOOP akt2.fli of the demo
//   medium) in the page against the native window's under Xvfb in the same
//   run (goal: at most twice the window's), each over ten seconds after two:
//   the page's processes (its renderer and the GPU process, which composes
//   what the page shows), each on its own, and all of the browser's; the
//   window alone and its X server beside it. For scale, the same browser's
//   time for a bare canvas of the same size that changes as often as the
//   page's and does nothing else, what any page showing that animation
//   costs at least.
//
//   node bench.mjs NATIVE_BUILD WEB_BUILD
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const [nativeBuild, webBuild, only] = process.argv.slice(2);
const pageDir = path.join(webBuild, 'page');
const floorPage = path.join(path.dirname(new URL(import.meta.url).pathname), 'floor.html');

let sent = 0;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  // The bare canvas (floor.html) is the benchmark's own; the page's style
  // sheet comes with it.
  const file = name === 'floor.html' ? floorPage : path.join(pageDir, path.normalize(name));
  if ((file !== floorPage && !file.startsWith(pageDir)) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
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
// CHROMIUM_FLAGS adds flags for a look at other ways of drawing (the page
// itself must not need any).
const extra = (process.env.CHROMIUM_FLAGS || '').split(/\s+/).filter((f) => f);
const args = (process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []).concat(extra);
const browser = await chromium.launch({ executablePath, args, headless: true });
// How this chromium composes and draws, as its own GPU page says.
{
  const page = await browser.newPage();
  const said = await page.goto('chrome://gpu').then(() => page.waitForTimeout(1000)).then(() => page.evaluate(() => {
    const view = document.querySelector('info-view');
    return (view && view.shadowRoot ? view.shadowRoot : document.body).textContent;
  })).catch(() => '');
  const feature = (name) => (new RegExp(name + ':\\s*([^*\\n]*?)(?=\\*|\\n|$)').exec(said) || [])[1] || 'unknown';
  const webgl = await page.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
    return gl ? (info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : 'WebGL 2') : 'none';
  }).catch(() => 'none');
  console.log(`chromium ${browser.version()}${extra.length ? ' with ' + extra.join(' ') : ''}: compositing ${feature('Compositing')}; ` +
    `canvas ${feature('Canvas')}; rasterization ${feature('Rasterization')}; WebGL by ${webgl}`);
  await page.close();
}
const firsts = [];
let bytes = 0;
for (let i = 0; i < (only === 'cpu' ? 0 : 5); ++i) {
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
// Processor seconds of a process (and of all below it), from /proc.
const tick = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]), cpu: (Number(rest[11]) + Number(rest[12])) / tick, comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')) };
  } catch {
    return null;
  }
}
function tree(root) {
  const all = fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
  const parent = new Map(all.map((p) => [p, stat(p)]).filter(([, s]) => s).map(([p, s]) => [p, s.ppid]));
  const below = (p) => p === root || (parent.has(p) && parent.get(p) > 1 && below(parent.get(p)));
  return all.filter((p) => parent.has(p) && below(p));
}
function cpuOf(pids) {
  return pids.reduce((n, p) => n + (stat(p)?.cpu || 0), 0);
}
// Percent of a core for each list of processes over the same seconds.
async function shares(lists, seconds) {
  const c0 = lists.map(cpuOf), t0 = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const wall = (performance.now() - t0) / 1000;
  return lists.map((pids, i) => (cpuOf(pids) - c0[i]) / wall * 100);
}
const loopArgs = ['--drive', `D=${path.join(nativeBuild, 'medium')},ro`, '--cwd', 'D:\\ANI', '--', 'LOOP', 'akt2.fli'];

// The native window on an Xvfb of its own.
let windowCpu = null, xCpu = null;
const display = ':' + (90 + (process.pid % 100));
const xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
await new Promise((r) => setTimeout(r, 1000));
if (xvfb.exitCode === null) {
  const native = spawn(path.join(nativeBuild, 'apps/quarvel-fli/quarvel-fli'), loopArgs,
    { stdio: 'ignore', env: { ...process.env, DISPLAY: display, SDL_AUDIODRIVER: 'dummy' } });
  await new Promise((r) => setTimeout(r, 2000));
  if (native.exitCode === null) [windowCpu, xCpu] = await shares([[native.pid], [xvfb.pid]], 10);
  native.kill('SIGTERM');
  await new Promise((r) => native.once('exit', r));
}
xvfb.kill('SIGTERM');

// The browser runs below this process (playwright starts it); its
// processes by their kind.
function kind(pid) {
  try {
    const m = /--type=([a-z-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    return m ? m[1] : 'browser';
  } catch {
    return '';
  }
}
// The processor time of a page in its own browser context, over ten
// seconds after two: its renderer (the busiest one), the GPU process and
// all of the browser's processes.
async function pageCpu(url, warm) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => Number(document.getElementById('screen').dataset.pictures || 0) > 0, null, { timeout: 30000 });
  if (warm) await warm(page);
  await new Promise((r) => setTimeout(r, 2000));
  const all = tree(process.pid).filter((p) => p !== process.pid);
  const renderers = all.filter((p) => kind(p) === 'renderer');
  const gpu = all.filter((p) => kind(p) === 'gpu-process');
  const pictures0 = await page.evaluate(() => Number(document.getElementById('screen').dataset.pictures));
  const t0 = performance.now();
  const [browserAll, gpuCpu, ...each] = await shares([all, gpu, ...renderers.map((p) => [p])], 10);
  const seconds = (performance.now() - t0) / 1000;
  const pictures = await page.evaluate(() => Number(document.getElementById('screen').dataset.pictures));
  const shown = await page.evaluate(() => {
    const c = document.getElementById('screen');
    return { size: c.dataset.picture, width: c.width, height: c.height };
  });
  await context.close();
  const renderer = Math.max(0, ...each);
  return { all: browserAll, gpu: gpuCpu, renderer, page: renderer + gpuCpu, rate: (pictures - pictures0) / seconds, shown };
}

// The same animation in the page, its sound started by a key.
const loop = await pageCpu(address + '?dos=' + encodeURIComponent('LOOP akt2.fli'), (page) => page.keyboard.press('Shift'));
const [pw, ph] = (loop.shown.size || '320x200').split('x').map(Number);
const pct = (v) => `${v.toFixed(1)} %`;
const times = (v) => (windowCpu ? `${(v / windowCpu).toFixed(2)}x` : '-');
if (windowCpu === null) console.log('the native window could not be measured (no Xvfb, or the window did not open)');
else console.log(`looping LOOP akt2.fli: the native window ${pct(windowCpu)} of a core (its X server ${pct(xCpu)})`);
console.log(`looping LOOP akt2.fli in the page (${loop.shown.width}x${loop.shown.height} canvas): its renderer and the GPU process ` +
  `${pct(loop.page)} = ${times(loop.page)} the window's (goal <= 2x; renderer ${pct(loop.renderer)}, GPU process ${pct(loop.gpu)}); ` +
  `all of the browser ${pct(loop.all)} = ${times(loop.all)}; ${loop.rate.toFixed(1)} pictures a second`);
// The bare canvases (floor.html): for each way of showing the picture, a
// canvas of the same size that changes as often and does nothing else; and
// the page at rest.
const floors = {
  idle: 'the page at rest, drawn once',
  drawimage: 'drawn enlarged by whole pixels into a canvas of that size, shrunk smoothly by the browser',
  'drawimage-desync': 'the same, the canvas desynchronized and opaque',
  'drawimage-opaque': 'the same, the canvas opaque',
  'drawimage-desync-only': 'the same, the canvas desynchronized',
  putimage: 'enlarged by whole pixels by the script and put whole into the canvas, desynchronized and opaque',
  css: "the picture's own canvas, enlarged by whole pixels (pixelated) in a box the browser scales smoothly",
  'css-nearest': "the picture's own canvas, enlarged by the browser without smoothing (not the look)",
  exact: "a canvas of the area's own pixels, filled whole each time",
  webgl: 'WebGL: the picture as an RGBA texture, enlarged and smoothed in one pass of a shader',
  'webgl-indexed': 'WebGL: the picture as indexed bytes and a palette texture, in the same pass',
};
for (const [name, what] of Object.entries(floors)) {
  const bare = await pageCpu(address + `floor.html?floor=${name}&width=${pw}&height=${ph}&rate=${loop.rate.toFixed(2)}`);
  console.log(`bare canvas ${name} (${what}; ${bare.shown.width}x${bare.shown.height}, ${bare.rate.toFixed(1)} a second): ` +
    `renderer and GPU process ${pct(bare.page)} = ${times(bare.page)} the window's (renderer ${pct(bare.renderer)}, ` +
    `GPU process ${pct(bare.gpu)}); all of the browser ${pct(bare.all)}`);
}

if (only !== 'cpu') {
  firsts.sort((a, b) => a - b);
  console.log(`bytes transferred for the intro, gzip: ${bytes} (${(bytes / 1e6).toFixed(2)} MB; goal <= 4 MB)`);
  console.log(`first picture after opening the page: median ${firsts[2]} ms of ${firsts.join(', ')} (goal <= 1500 ms)`);
}
await browser.close();
server.close();
