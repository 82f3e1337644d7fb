// The web page opened as a person opens it, in Debian's chromium, headless,
// driven by playwright-core: the canvas shows the player's own pictures (each
// picture read back from it is one of the native headless run's, pixel for
// pixel, enlarged by whole pixels at 4:3), the page says that sound waits for
// a key, a key starts it, headless runs in the page write the same files as
// natively, and nothing fails on the console.
//
//   node page.mjs NATIVE_BUILD WEB_BUILD WORK_DIR
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const [nativeBuild, webBuild, work] = process.argv.slice(2);
const pageDir = path.join(webBuild, 'page');
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });

let passed = 0;
let failed = 0;
function check(ok, what) {
  console.log((ok ? 'ok: ' : 'FAILED: ') + what);
  if (ok) ++passed;
  else ++failed;
}

// An indexed PNG of the capture as its RGB bytes (8 bits, no interlace).
function pngRgb(file) {
  const bytes = fs.readFileSync(file);
  let width = 0, height = 0, palette = null;
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error(file + ': not an 8-bit indexed PNG');
    } else if (type === 'PLTE') palette = body;
    else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const rows = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    for (let x = 0; x < width; ++x) {
      const v = raw[y * (width + 1) + 1 + x];
      const a = x > 0 ? rows[y * width + x - 1] : 0;
      const b = y > 0 ? rows[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? rows[(y - 1) * width + x - 1] : 0;
      let p;
      if (filter === 0) p = v;
      else if (filter === 1) p = v + a;
      else if (filter === 2) p = v + b;
      else if (filter === 3) p = v + ((a + b) >> 1);
      else {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = v + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
      }
      rows[y * width + x] = p & 255;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) palette.copy(rgb, i * 3, rows[i] * 3, rows[i] * 3 + 3);
  return { width, height, rgb };
}

// The native headless run of the intro: the pictures the page may show.
const capture = path.join(work, 'native');
const player = path.join(nativeBuild, 'apps/quarvel-fli/quarvel-fli');
spawnSync(player, ['--headless', '--drive', `D=${path.join(nativeBuild, 'medium')},ro`, '--cwd', 'D:\\ANI',
  '--capture', capture, '--', 'intro.dat'], { stdio: 'ignore' });
const known = new Map();
for (const name of fs.readdirSync(capture).filter((n) => n.endsWith('.png'))) {
  const { width, height, rgb } = pngRgb(path.join(capture, name));
  known.set(createHash('sha256').update(rgb).digest('hex'), { name, width, height, black: rgb.every((v) => v === 0) });
}
check(known.size > 10, `the native run captured ${known.size} different pictures`);

// The page's folder on a port of the loopback's own.
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  const file = path.join(pageDir, path.normalize(name));
  if (!file.startsWith(pageDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const address = `http://127.0.0.1:${server.address().port}/`;

// Every file below `dir` with the SHA-256 of its bytes.
function digests(dir, prefix = '') {
  const out = {};
  for (const name of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, name);
    if (fs.statSync(file).isDirectory()) Object.assign(out, digests(file, prefix + name + '/'));
    else out[prefix + name] = createHash('sha256').update(fs.readFileSync(file)).digest('hex');
  }
  return out;
}

// Headless runs in the page, against the same runs natively: host options
// with OUT for the run's outputs, IN for the --input script and MEDIUM for
// the demo medium.
const keys = 'wait 2500\nkey Space\nwait 700.25\nkey Esc\nwait 300\ntext x\n';
// The installer's questions answered as they come: the start, the folder
// C:\QUARVEL, that it is made, the end.
const answers = 'wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 4000\nkey Enter\n';
const headlessCases = [
  { name: 'intro', input: null,
    args: ['--drive', 'D=MEDIUM,ro', '--cwd', 'D:\\ANI', '--capture', 'OUT/capture', '--audio-out', 'OUT/sound.wav', '--', 'intro.dat'] },
  { name: 'keys', input: keys,
    args: ['--drive', 'D=MEDIUM,ro', '--cwd', 'D:\\ANI', '--input', 'IN', '--capture', 'OUT/capture', '--audio-out', 'OUT/sound.wav',
      '--', 'LOOP', 'akt2.fli'] },
  // The installer on the demo medium, its drive C: below the run's outputs.
  { name: 'install', program: 'quarvel-install', page: 'install.html', input: answers,
    args: ['--medium', 'MEDIUM', '--drive', 'C=OUT/c', '--input', 'IN', '--capture', 'OUT/capture', '--audio-out', 'OUT/sound.wav'] },
];
function filled(args, out, input, medium) {
  return ['--headless'].concat(args.map((a) => a.replace('OUT', out).replace('MEDIUM', medium).replace(/^IN$/, input)));
}

// Files dropped onto an element of the page as a person drops them: a
// drop event whose DataTransfer carries them as File objects.
async function drop(page, selector, files) {
  const dataTransfer = await page.evaluateHandle((list) => {
    const transfer = new DataTransfer();
    for (const f of list) {
      const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], f.name, { type: 'application/octet-stream' }));
    }
    return transfer;
  }, files.map((f) => ({ name: f.name, base64: f.buffer.toString('base64') })));
  await page.dispatchEvent(selector, 'dragover', { dataTransfer });
  await page.dispatchEvent(selector, 'drop', { dataTransfer });
  await dataTransfer.dispose();
}

const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath, args, headless: true });
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console error: ' + m.text());
  });
  await page.goto(address);
  await page.waitForFunction(() => Number(document.getElementById('screen').dataset.pictures || 0) > 0,
    null, { timeout: 30000 });

  // Pictures read back from the canvas, each brought to the picture's own
  // size by taking one pixel of each whole-pixel block.
  const seen = [];
  for (let i = 0; i < 12; ++i) {
    const shot = await page.evaluate(async () => {
      const canvas = document.getElementById('screen');
      const [w, h] = canvas.dataset.picture.split('x').map(Number);
      const sx = canvas.width / w, sy = canvas.height / h;
      const all = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const rgb = new Uint8Array(w * h * 3);
      for (let y = 0; y < h; ++y)
        for (let x = 0; x < w; ++x) {
          const at = ((y * sy) * canvas.width + x * sx) * 4;
          rgb.set(all.subarray(at, at + 3), (y * w + x) * 3);
        }
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', rgb));
      const box = canvas.getBoundingClientRect();
      return {
        hash: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''),
        whole: Number.isInteger(sx) && Number.isInteger(sy) && sx === sy,
        aspect: box.width / box.height,
      };
    });
    seen.push(shot);
    await page.waitForTimeout(400);
  }
  await page.locator('#screen').screenshot({ path: path.join(work, 'canvas.png') });
  const matched = seen.filter((s) => known.has(s.hash));
  const shown = new Set(matched.filter((s) => !known.get(s.hash).black).map((s) => s.hash));
  check(matched.length === seen.length, `${matched.length} of ${seen.length} pictures read back from the canvas are the native run's`);
  check(shown.size >= 2, `${shown.size} different pictures with something on them were read back`);
  check(seen.every((s) => s.whole), 'the canvas enlarges the picture by whole pixels, the same across and down');
  check(seen.every((s) => Math.abs(s.aspect - 4 / 3) < 0.01), `the canvas is shown at 4:3 (${seen[0].aspect.toFixed(3)})`);

  // Sound: said to wait for a key, then started by one.
  const before = await page.evaluate(() => ({
    note: !document.getElementById('sound-note').hidden,
    sound: document.body.dataset.sound || 'none',
  }));
  check(before.note && before.sound === 'none', 'before any key the page says that sound waits for one, and plays none');
  await page.keyboard.press('Shift');
  await page.waitForFunction(() => document.body.dataset.sound === 'running', null, { timeout: 10000 }).catch(() => {});
  await page.waitForFunction(() => Number(document.body.dataset.soundFrames || 0) > 4410, null, { timeout: 10000 }).catch(() => {});
  const after = await page.evaluate(() => ({
    note: !document.getElementById('sound-note').hidden,
    sound: document.body.dataset.sound || 'none',
    frames: Number(document.body.dataset.soundFrames || 0),
  }));
  check(!after.note && after.sound === 'running' && after.frames > 4410,
    `after a key the sound plays (${after.sound}, ${after.frames} frames handed to Web Audio)`);

  // The window's own keys: a pause stops the pictures until the key comes
  // again, and none of them reaches the program.
  const count = () => page.evaluate(() => Number(document.getElementById('screen').dataset.pictures));
  const line = () => page.evaluate(() => document.getElementById('message').textContent);
  // The message line as the window draws it: over the foot of the picture,
  // inside it and centred; shown or faded.
  const noteBox = () => page.evaluate(() => {
    const m = document.getElementById('message').getBoundingClientRect();
    const c = document.getElementById('screen').getBoundingClientRect();
    return {
      inside: m.width > 0 && m.height > 0 && m.left >= c.left && m.right <= c.right && m.top >= c.top && m.bottom <= c.bottom,
      foot: c.bottom - m.bottom < c.height / 20 && m.top > c.top + c.height / 2,
      centred: Math.abs((m.left + m.right) / 2 - (c.left + c.right) / 2) < 1,
      shown: getComputedStyle(document.getElementById('message')).opacity === '1',
    };
  });
  await page.keyboard.press('Alt+KeyP');
  await page.waitForTimeout(300);
  const pausedAt = await count();
  const pausedLine = await line();
  const pausedBox = await noteBox();
  await page.waitForTimeout(1200);
  const stillAt = await count();
  check(pausedBox.inside && pausedBox.foot && pausedBox.centred && pausedBox.shown,
    `the message line stands over the foot of the picture, inside it and centred (${JSON.stringify(pausedBox)})`);
  // A note over the paused one fades, and the paused one comes back.
  await page.keyboard.press('Alt+KeyS');
  await page.waitForTimeout(200);
  const overPaused = await line();
  await page.waitForTimeout(3600);
  const backLine = await line();
  const backBox = await noteBox();
  check(/Screenshots/.test(overPaused) && /Paused/.test(backLine) && backBox.shown,
    `a note over the paused one ("${overPaused}") fades and the paused one comes back ("${backLine}")`);
  await page.keyboard.press('Alt+KeyP');
  await page.waitForTimeout(1200);
  const goneOn = await count();
  check(/Paused/.test(pausedLine) && stillAt === pausedAt && goneOn > stillAt,
    `Alt+P pauses (${pausedAt} pictures, ${stillAt} after 1.2 s, "${pausedLine}") and goes on (${goneOn})`);
  // A hidden page draws nothing, and the last picture that came meanwhile
  // is drawn once it is shown again.
  // The count is read in the same task as the change, before the machine
  // can hand over another picture.
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
    return Number(document.getElementById('screen').dataset.pictures);
  }, hidden);
  const hiddenAt = await setHidden(true);
  await page.waitForTimeout(1000);
  const hiddenStill = await count();
  const shownAgain = await setHidden(false);
  check(hiddenStill === hiddenAt && shownAgain === hiddenAt + 1,
    `a hidden page draws nothing (${hiddenAt} pictures, ${hiddenStill} after 1 s) and the waiting picture once shown (${shownAgain})`);
  await page.keyboard.press('Alt+KeyM');
  await page.waitForTimeout(200);
  const muted = await line();
  await page.keyboard.press('Alt+ArrowDown');
  await page.waitForTimeout(200);
  const lower = await line();
  const lowerBox = await noteBox();
  check(/Sound off/.test(muted) && /Volume 90 %/.test(lower), `Alt+M mutes ("${muted}"), Alt+Down lowers the volume ("${lower}")`);
  await page.waitForTimeout(3400);
  const fadedBox = await noteBox();
  check(lowerBox.shown && !fadedBox.shown, 'a short note on the message line fades after a few seconds');

  // A file that is no FLI: the page says so, as the window's message line
  // does, and a key then ends the program.
  const bad = await browser.newPage();
  bad.on('pageerror', (e) => problems.push('not an FLI: page error: ' + e.message));
  await bad.goto(address + '?dos=FOLGE.TXT');
  const said = await bad.waitForFunction(() => {
    const text = document.getElementById('message').textContent;
    return /ended/.test(text) ? text : false;
  }, null, { timeout: 30000 }).then((h) => h.jsonValue()).catch(() => '');
  await bad.waitForTimeout(300);
  const held = await bad.evaluate(() => !document.body.dataset.ended);
  await bad.keyboard.press('Enter');
  const badEnd = await bad.waitForFunction(() => document.body.dataset.ended === '1', null, { timeout: 10000 })
    .then(() => true).catch(() => false);
  await bad.close();
  check(/FOLGE\.TXT is not an FLI file/.test(said) && held && badEnd,
    `a file that is no FLI is named on the page ("${said}"); the last screen stays until a key ends the player`);

  // A file the person opens through the page's file input or drops onto
  // the page: an FLI plays, each picture read back one of the native run's
  // of the same file; a file that is no FLI is named on the page.
  const mine = path.join(work, 'MINE.FLI');
  fs.copyFileSync(path.join(nativeBuild, 'medium', 'ANI', 'AKT2.FLI'), mine);
  const mineCapture = path.join(work, 'mine');
  spawnSync(player, ['--headless', '--capture', mineCapture, '--', mine], { stdio: 'ignore' });
  const mineKnown = new Set(fs.readdirSync(mineCapture).filter((n) => n.endsWith('.png'))
    .map((n) => createHash('sha256').update(pngRgb(path.join(mineCapture, n)).rgb).digest('hex')));
  for (const [name, bytes, fli, how] of [['MINE.FLI', fs.readFileSync(mine), true, 'input'], ['DROPPED.FLI', fs.readFileSync(mine), true, 'drop'],
    ['notes.fli', Buffer.from('not an animation\n'), false, 'input']]) {
    const opened = await browser.newPage();
    opened.on('pageerror', (e) => problems.push(name + ': page error: ' + e.message));
    await opened.goto(address);
    if (how === 'drop') await drop(opened, '#screen', [{ name, buffer: bytes }]);
    else await opened.setInputFiles('#open', { name, mimeType: 'application/octet-stream', buffer: bytes });
    await opened.waitForURL(/open=/, { timeout: 10000 });
    if (fli) {
      await opened.waitForFunction(() => Number(document.getElementById('screen').dataset.pictures || 0) > 0, null, { timeout: 30000 });
      const shots = [];
      for (let i = 0; i < 4; ++i) {
        shots.push(await opened.evaluate(async () => {
          const canvas = document.getElementById('screen');
          const [w, h] = canvas.dataset.picture.split('x').map(Number);
          const sx = canvas.width / w, sy = canvas.height / h;
          const all = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          const rgb = new Uint8Array(w * h * 3);
          for (let y = 0; y < h; ++y)
            for (let x = 0; x < w; ++x) rgb.set(all.subarray(((y * sy) * canvas.width + x * sx) * 4, ((y * sy) * canvas.width + x * sx) * 4 + 3), (y * w + x) * 3);
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', rgb));
          return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
        }));
        await opened.waitForTimeout(300);
      }
      const matchedMine = shots.filter((h) => mineKnown.has(h)).length;
      check(mineKnown.size > 2 && matchedMine === shots.length,
        `an FLI ${how === 'drop' ? 'dropped onto' : 'opened through'} the page plays: ${matchedMine} of ${shots.length} pictures read back are the native run's of the same file`);
    } else {
      const text = await opened.waitForFunction(() => {
        const t = document.getElementById('message').textContent;
        return /not an FLI/.test(t) ? t : false;
      }, null, { timeout: 30000 }).then((h) => h.jsonValue()).catch(() => '');
      check(text !== '', `a file opened through the page that is no FLI is named on the page ("${text}")`);
    }
    await opened.close();
  }

  // The installer's page as a person uses it: keys pressed and the
  // question whether to make C:\QUARVEL answered by a click on its OK
  // (a pointer mapped wrongly to the mouse driver's range misses it); the
  // installed drive C: then the same as the native headless install's,
  // saved as a .zip, written into a chosen folder, and kept across a reload.
  const answersFile = path.join(work, 'answers.txt');
  fs.writeFileSync(answersFile, answers);
  const nativeInstall = path.join(work, 'install-native');
  fs.mkdirSync(path.join(nativeInstall, 'c'), { recursive: true });
  spawnSync(path.join(nativeBuild, 'apps/quarvel-install/quarvel-install'), ['--headless', '--medium', path.join(nativeBuild, 'medium'),
    '--drive', `C=${path.join(nativeInstall, 'c')}`, '--input', answersFile], { stdio: 'ignore' });
  const installed = digests(path.join(nativeInstall, 'c'));
  const unzipped = (file, into) => spawnSync('python3', ['-c',
    'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nbad = z.testzip()\nif bad: sys.exit("bad CRC: " + bad)\nz.extractall(sys.argv[2])',
    file, into], { encoding: 'utf8' });
  const sameDrive = (files) => Object.keys(installed).length > 10 && JSON.stringify(files) === JSON.stringify(installed);
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1000, height: 800 } });
  const inst = await context.newPage();
  inst.on('pageerror', (e) => problems.push('installer: page error: ' + e.message));
  inst.on('console', (m) => {
    if (m.type() === 'error') problems.push('installer: console error: ' + m.text());
  });
  await inst.goto(address + 'install.html');
  await inst.waitForFunction(() => Number(document.getElementById('screen').dataset.pictures || 0) > 0, null, { timeout: 30000 });
  const emptyAtFirst = await inst.evaluate(() => document.body.dataset.driveFiles);
  await inst.waitForTimeout(1500);
  await inst.keyboard.press('Enter');
  await inst.waitForTimeout(1500);
  await inst.keyboard.press('Enter');
  await inst.waitForTimeout(1500);
  // OK of the question, at the picture's (30, 40) of 320 x 200.
  const box = await inst.locator('#screen').boundingBox();
  await inst.mouse.move(box.x + box.width * 30 / 320, box.y + box.height * 40.5 / 200, { steps: 4 });
  await inst.mouse.down();
  await inst.waitForTimeout(100);
  await inst.mouse.up();
  await inst.waitForTimeout(4000);
  await inst.keyboard.press('Enter');
  const installHeld = await inst.waitForFunction(() => document.body.dataset.heldAt, null, { timeout: 30000 })
    .then(() => true).catch(() => false);
  await inst.waitForTimeout(300);
  await inst.keyboard.press('Enter');
  await inst.waitForFunction(() => document.body.dataset.ended === '1' && Number(document.body.dataset.kept || 0) >= 2,
    null, { timeout: 30000 }).catch(() => {});
  const afterInstall = await inst.evaluate(() => ({ files: document.body.dataset.driveFiles, line: document.getElementById('drive-line').textContent }));
  check(emptyAtFirst === "0" && installHeld && afterInstall.files === String(Object.keys(installed).length),
    `the installer on the demo medium runs in the page with keys and a click (drive C: ${emptyAtFirst} files before, "${afterInstall.line}" after)`);

  const saveZip = async (name) => {
    const download = inst.waitForEvent('download', { timeout: 20000 });
    await inst.click('#save-zip');
    const file = path.join(work, name);
    await (await download).saveAs(file);
    const into = path.join(work, name + '.d');
    const r = unzipped(file, into);
    return { ok: r.status === 0, why: (r.stderr || '').trim(), files: r.status === 0 ? digests(into) : {} };
  };
  const zip1 = await saveZip('c.zip');
  check(zip1.ok && sameDrive(zip1.files),
    `the .zip saved from the page holds the native headless install's ${Object.keys(installed).length} files, byte for byte` +
    (zip1.ok ? '' : ` (${zip1.why})`));

  // The folder picker, answered with a folder of the page's own storage.
  await inst.evaluate(() => {
    window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('chosen', { create: true });
  });
  await inst.reload();
  await inst.waitForFunction(() => document.body.dataset.driveFiles !== undefined, null, { timeout: 30000 });
  const reloaded = await inst.evaluate(() => document.body.dataset.driveFiles);
  const zip2 = await saveZip('c-again.zip');
  check(zip2.ok && sameDrive(zip2.files), `drive C: stays across a reload (${reloaded} files read back, the .zip the same)`);
  await inst.evaluate(() => {
    window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('chosen', { create: true });
    document.getElementById('save-folder').hidden = false;
  });
  await inst.click('#save-folder');
  await inst.waitForFunction(() => /written into the folder/.test(document.getElementById('message').textContent), null, { timeout: 20000 }).catch(() => {});
  const chosen = await inst.evaluate(async () => {
    const out = {};
    const walk = async (dir, prefix) => {
      const list = [];
      for await (const [name, entry] of dir.entries()) list.push([name, entry]);
      list.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
      for (const [name, entry] of list) {
        if (entry.kind === 'directory') await walk(entry, prefix + name + '/');
        else {
          const bytes = await (await entry.getFile()).arrayBuffer();
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
          out[prefix + name] = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
        }
      }
    };
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('chosen'), '');
    return out;
  }).catch((e) => ({ error: String(e) }));
  check(sameDrive(chosen), `drive C: written into a chosen folder holds the native install's files (${Object.keys(chosen).length} files)`);
  await context.close();

  // The installer's page closed midway, while it copies: what it had
  // written is kept, and every file the next visit finds is a whole one of
  // the native install's, none on its way.
  const midway = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  const first = await midway.newPage();
  await first.goto(address + 'install.html');
  await first.waitForFunction(() => Number(document.getElementById('screen').dataset.pictures || 0) > 0, null, { timeout: 30000 });
  for (let i = 0; i < 3; ++i) {
    await first.waitForTimeout(1500);
    await first.keyboard.press('Enter');
  }
  const keptMidway = await first.waitForFunction(() => Number(document.body.dataset.keptOnTheWay || 0) >= 1 &&
    Number(document.body.dataset.driveFiles || 0) > 0, null, { timeout: 20000 }).then(() => true).catch(() => false);
  const endedFirst = await first.evaluate(() => document.body.dataset.heldAt !== undefined);
  await first.close();
  const second = await midway.newPage();
  await second.goto(address + 'install.html');
  await second.waitForFunction(() => document.body.dataset.driveFiles !== undefined, null, { timeout: 30000 });
  const left = await second.evaluate(async () => {
    const out = {};
    const walk = async (dir, prefix) => {
      for await (const [name, entry] of dir.entries()) {
        if (entry.kind === 'directory') await walk(entry, prefix + name + '/');
        else {
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await (await entry.getFile()).arrayBuffer()));
          out[prefix + name] = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
        }
      }
    };
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('c'), '');
    return out;
  }).catch((e) => ({ error: String(e) }));
  const leftNames = Object.keys(left);
  const whole = leftNames.filter((n) => installed[n] === left[n]);
  check(keptMidway && !endedFirst && leftNames.length > 0 && whole.length === leftNames.length,
    `the installer's page closed midway leaves what it wrote on drive C: (${leftNames.length} files, ${whole.length} of them ` +
    `whole files of the native install${whole.length < leftNames.length ? '; others: ' + leftNames.filter((n) => !whole.includes(n)).join(', ') : ''})`);
  await midway.close();

  // A medium the person opens on the installer's page or drops onto it,
  // each in a browser of its own: the demo's disc image, its cue sheet with
  // the .bin, its folder, and a damaged image, which the page names (no
  // blank page).
  const iso = fs.readFileSync(path.join(nativeBuild, 'demo.iso'));
  const cue = Buffer.from('FILE "DEMO.BIN" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n');
  // A large image (the demo's followed by 64 MiB of empty sectors) is read
  // only where the installer reads it.
  const large = path.join(work, 'LARGE.ISO');
  fs.writeFileSync(large, iso);
  fs.truncateSync(large, iso.length + (64 << 20));
  const openedCases = [
    { name: 'a disc image', input: '#open-medium', files: [{ name: 'DEMO.ISO', mimeType: 'application/octet-stream', buffer: iso }] },
    { name: 'a large disc image', input: '#open-medium', files: [large], readAtMost: iso.length },
    { name: 'a disc image', drop: true, files: [{ name: 'DROPPED.ISO', buffer: iso }] },
    { name: 'a cue sheet with its .bin', input: '#open-medium', files: [
      { name: 'DEMO.CUE', mimeType: 'application/octet-stream', buffer: cue },
      { name: 'DEMO.BIN', mimeType: 'application/octet-stream', buffer: iso }] },
    { name: "the disc's folder", input: '#open-folder', files: path.join(nativeBuild, 'medium') },
    { name: 'a damaged disc image', input: '#open-medium', damaged: /truncated/,
      files: [{ name: 'BROKEN.ISO', mimeType: 'application/octet-stream', buffer: iso.subarray(0, 300000) }] },
  ];
  for (const c of openedCases) {
    const own = await browser.newContext({ viewport: { width: 1000, height: 800 } });
    const p = await own.newPage();
    const trouble = [];
    p.on('pageerror', (e) => trouble.push('page error: ' + e.message));
    p.on('console', (m) => {
      if (m.type() === 'error') trouble.push('console error: ' + m.text());
    });
    await p.goto(address + 'install.html');
    await p.waitForFunction(() => Number(document.getElementById('screen').dataset.pictures || 0) > 0, null, { timeout: 30000 });
    if (c.drop) await drop(p, '#screen', c.files);
    else await p.setInputFiles(c.input, c.files);
    await p.waitForURL(/medium=/, { timeout: 20000 });
    if (c.damaged) {
      const said = await p.waitForFunction((re) => {
        const t = document.getElementById('message').textContent;
        return new RegExp(re).test(t) ? t : false;
      }, c.damaged.source, { timeout: 30000 }).then((h) => h.jsonValue()).catch(() => '');
      const shown = await p.evaluate(() => Number(document.getElementById('screen').dataset.pictures || 0));
      check(said !== '' && trouble.length === 0, `${c.name} opened on the installer's page is named on its message line ("${said}", ${shown} pictures)`);
    } else {
      await p.waitForFunction(() => Number(document.getElementById('screen').dataset.pictures || 0) > 0, null, { timeout: 30000 });
      for (const wait of [1500, 1500, 1500, 4000]) {
        await p.waitForTimeout(wait);
        await p.keyboard.press('Enter');
      }
      await p.waitForFunction(() => Number(document.body.dataset.kept || 0) >= 1, null, { timeout: 30000 }).catch(() => {});
      const drive = await p.evaluate(async () => {
        const fs = Module.FS;
        const out = {};
        const walk = async (dir, prefix) => {
          for (const name of fs.readdir(dir).filter((n) => n !== '.' && n !== '..').sort()) {
            const file = dir + '/' + name;
            if (fs.isDir(fs.stat(file).mode)) await walk(file, prefix + name + '/');
            else {
              const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', fs.readFile(file)));
              out[prefix + name] = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
            }
          }
        };
        await walk('/c', '');
        return out;
      });
      const read = await p.evaluate(() => ({ read: Number(document.body.dataset.mediumRead), of: Number(document.body.dataset.mediumBytes) }));
      const readOk = c.readAtMost === undefined || (read.read > 0 && read.read <= c.readAtMost);
      check(sameDrive(drive) && trouble.length === 0 && readOk,
        `${c.name} ${c.drop ? 'dropped onto' : 'opened on'} the installer's page installs the native install's files (${Object.keys(drive).length} on drive C:, ` +
        `${read.read} of the medium's ${read.of} bytes read)` + (trouble.length ? ': ' + trouble.join('; ') : ''));
    }
    await own.close();
  }

  for (const c of headlessCases) {
    const out = path.join(work, c.name);
    fs.mkdirSync(out);
    if (c.args.includes('C=OUT/c')) fs.mkdirSync(path.join(out, 'c'));
    const input = path.join(work, c.name + '.input');
    if (c.input) fs.writeFileSync(input, c.input);
    const program = c.program ? path.join(nativeBuild, 'apps', c.program, c.program) : player;
    const status = spawnSync(program, filled(c.args, out, input, path.join(nativeBuild, 'medium')),
      { stdio: 'ignore' }).status;
    const native = digests(out);
    const run = await browser.newPage();
    run.on('pageerror', (e) => problems.push(c.name + ': page error: ' + e.message));
    const query = new URLSearchParams({ args: JSON.stringify(filled(c.args, '/out', '/input.txt', '/medium')) });
    if (c.input) query.set('input', c.input);
    await run.goto(address + (c.page || '') + '?' + query);
    await run.waitForFunction(() => document.body.dataset.exit !== undefined, null, { timeout: 120000 });
    const inPage = await run.evaluate(async () => {
      const fs = Module.FS;
      const out = {};
      const walk = async (dir, prefix) => {
        for (const name of fs.readdir(dir).filter((n) => n !== '.' && n !== '..').sort()) {
          const file = dir + '/' + name;
          if (fs.isDir(fs.stat(file).mode)) await walk(file, prefix + name + '/');
          else {
            const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', fs.readFile(file)));
            out[prefix + name] = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
          }
        }
      };
      await walk('/out', '');
      return { files: out, status: Number(document.body.dataset.exit) };
    });
    await run.close();
    const names = Object.keys(native);
    const same = names.length > 2 && JSON.stringify(inPage.files) === JSON.stringify(native);
    const differing = names.filter((n) => inPage.files[n] !== native[n]);
    check(same && inPage.status === status,
      `${c.name} headless in the page: ${names.length} files (pictures, timing.tsv, WAV) and status ${inPage.status}` +
      (same ? ' the same as natively' : `; differing: ${differing.slice(0, 5).join(', ')}` +
        ` (${Object.keys(inPage.files).length} files in the page, native status ${status})`));
  }
  check(problems.length === 0, 'nothing failed on the console' + (problems.length ? ': ' + problems.join('; ') : ''));
} finally {
  await browser.close();
  server.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
