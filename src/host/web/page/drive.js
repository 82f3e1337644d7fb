// The installer's drive C: in the browser. While the installer runs it is
// the folder /c of the program's memory; the browser keeps it in the
// page's origin private file system (the folder "c" there), read back
// before the installer starts and brought up to date while it runs (after
// the files it writes, now and then, when the page is left) and when it has
// ended. Only what changed is written, each file under a name of its own
// first and then moved to its name, and never while the program still has
// it open for writing: a visit that ends midway leaves whole files. Its
// files can be saved as a .zip (stored entries, each with its CRC-32) and,
// where the browser has a folder picker, written into a folder the person
// chooses.
'use strict';

window.QuarvelDrive = (function () {
  const kept = 'c';
  // A file on its way into the kept folder: never a DOS name, never read back.
  const partSuffix = '.quarvel-part';
  // What the kept folder holds: each file's path and its size and time as
  // they were when it was written there.
  const keptStamps = new Map();
  const stampOf = (stat) => stat.size + ' ' + new Date(stat.mtime).getTime();

  function names(fs, dir) {
    return fs.readdir(dir).filter((n) => n !== '.' && n !== '..').sort();
  }

  // Every file and folder below `dir`, folders before what they hold:
  // [{ path: 'QUARVEL/ANI/INTRO.DAT', dir: false, file: '/c/QUARVEL/...' }].
  function entries(fs, dir, prefix = '', out = []) {
    for (const name of names(fs, dir)) {
      const file = dir + '/' + name;
      const isDir = fs.isDir(fs.stat(file).mode);
      out.push({ path: prefix + name, dir: isDir, file });
      if (isDir) entries(fs, file, prefix + name + '/', out);
    }
    return out;
  }

  async function root(create) {
    if (!navigator.storage || !navigator.storage.getDirectory) throw new Error('this browser keeps no files for a page');
    const top = await navigator.storage.getDirectory();
    return top.getDirectoryHandle(kept, { create });
  }

  // Copies a kept folder into the program's memory; a file that was on
  // its way when the last visit ended is not taken.
  async function copyIn(handle, fs, dir, prefix = '') {
    let count = 0;
    for await (const [name, entry] of handle.entries()) {
      const file = dir + '/' + name;
      if (entry.kind === 'directory') {
        fs.mkdir(file);
        count += await copyIn(entry, fs, file, prefix + name + '/');
      } else if (!name.endsWith(partSuffix)) {
        const blob = await entry.getFile();
        fs.writeFile(file, new Uint8Array(await blob.arrayBuffer()));
        fs.utime(file, blob.lastModified, blob.lastModified);
        keptStamps.set(prefix + name, stampOf(fs.stat(file)));
        ++count;
      }
    }
    return count;
  }

  // Whether the program has the file open for writing.
  function beingWritten(fs, file) {
    const node = fs.lookupPath(file).node;
    return fs.streams.some((s) => s && s.node === node && (s.flags & 3) !== 0);
  }

  // A folder's entry of the kind asked for, made anew where one of the
  // other kind has its name.
  async function entryOf(handle, name, folder) {
    const get = () => (folder ? handle.getDirectoryHandle(name, { create: true }) : handle.getFileHandle(name, { create: true }));
    try {
      return await get();
    } catch (e) {
      if (e.name !== 'TypeMismatchError') throw e;
      await handle.removeEntry(name, { recursive: true });
      return get();
    }
  }

  // Brings the kept folder `handle` up to the program's folder `dir`: what
  // is gone goes, what changed is written (to a name of its own, then
  // moved to its name), a file still being written waits for the next
  // time. The files the folder holds.
  async function update(fs, dir, handle, prefix) {
    const here = new Set(names(fs, dir));
    const there = [];
    for await (const [name] of handle.entries()) there.push(name);
    for (const name of there) {
      if (here.has(name)) continue;
      await handle.removeEntry(name, { recursive: true });
      for (const path of keptStamps.keys()) if (path === prefix + name || path.startsWith(prefix + name + '/')) keptStamps.delete(path);
    }
    let count = 0;
    for (const name of here) {
      const file = dir + '/' + name, path = prefix + name;
      const stat = fs.stat(file);
      if (fs.isDir(stat.mode)) {
        count += await update(fs, file, await entryOf(handle, name, true), path + '/');
        continue;
      }
      ++count;
      const stamp = stampOf(stat);
      if (keptStamps.get(path) === stamp || beingWritten(fs, file)) continue;
      const bytes = fs.readFile(file);
      const part = await handle.getFileHandle(name + partSuffix, { create: true });
      const writable = await part.createWritable();
      await writable.write(bytes);
      await writable.close();
      if (typeof part.move === 'function') {
        await entryOf(handle, name, false);
        await part.move(handle, name);
      } else {
        // Without moves: the browser's writable file is replaced whole when
        // it is closed.
        const whole = await (await entryOf(handle, name, false)).createWritable();
        await whole.write(bytes);
        await whole.close();
        await handle.removeEntry(name + partSuffix);
      }
      keptStamps.set(path, stamp);
    }
    return count;
  }

  // Writes the program's folder `dir` into the folder `handle`.
  async function copyOut(fs, dir, handle) {
    let count = 0;
    for (const name of names(fs, dir)) {
      const file = dir + '/' + name;
      if (fs.isDir(fs.stat(file).mode)) {
        count += await copyOut(fs, file, await handle.getDirectoryHandle(name, { create: true }));
      } else {
        const writable = await (await handle.getFileHandle(name, { create: true })).createWritable();
        await writable.write(fs.readFile(file));
        await writable.close();
        ++count;
      }
    }
    return count;
  }

  function countFiles(fs, dir) {
    return entries(fs, dir).filter((e) => !e.dir).length;
  }

  // The drive's line on the page.
  function shown(fs, dir, count) {
    const line = document.getElementById('drive-line');
    if (!line) return;
    const n = count === undefined ? countFiles(fs, dir) : count;
    document.body.dataset.driveFiles = String(n);
    line.textContent = n ? `Drive C: in this browser holds ${n} files.` : 'Drive C: in this browser is empty.';
  }

  // Keeps run one after the other. The body counts those at the program's
  // end (data-kept) and those on the way (data-kept-on-the-way).
  let keeping = Promise.resolve();
  function keep(fs, dir, onTheWay = false) {
    keeping = keeping.catch(() => {}).then(async () => {
      const top = await navigator.storage.getDirectory();
      const count = await update(fs, dir, await top.getDirectoryHandle(kept, { create: true }), '');
      shown(fs, dir, count);
      const counter = onTheWay ? 'keptOnTheWay' : 'kept';
      document.body.dataset[counter] = String(Number(document.body.dataset[counter] || 0) + 1);
      return count;
    });
    return keeping;
  }

  // Keeps the drive while the program runs: soon after a file it wrote is
  // closed, every few seconds for what else changed, and when the page is
  // left. `failed` is told why a keep failed.
  function keepWhileRunning(fs, dir, failed) {
    let soon = null;
    const now = () => {
      soon = null;
      keep(fs, dir, true).catch(failed);
    };
    const later = () => {
      if (!soon) soon = setTimeout(now, 500);
    };
    const close = fs.close;
    fs.close = function (stream) {
      const written = (stream.flags & 3) !== 0 && typeof stream.path === 'string' && stream.path.startsWith(dir + '/');
      const result = close.apply(this, arguments);
      if (written) later();
      return result;
    };
    const every = setInterval(later, 5000);
    window.addEventListener('pagehide', now);
    stopKeeping = () => {
      fs.close = close;
      clearInterval(every);
      clearTimeout(soon);
      window.removeEventListener('pagehide', now);
    };
    return stopKeeping;
  }
  let stopKeeping = () => {};

  // Empties the kept drive; the running program's drive is kept no more.
  async function forget() {
    stopKeeping();
    await keeping.catch(() => {});
    keptStamps.clear();
    const top = await navigator.storage.getDirectory();
    await top.removeEntry(kept, { recursive: true }).catch((e) => {
      if (e.name !== 'NotFoundError') throw e;
    });
  }

  async function load(fs, dir) {
    let handle;
    try {
      handle = await root(false);
    } catch (e) {
      if (e.name === 'NotFoundError') return 0;
      throw e;
    }
    return copyIn(handle, fs, dir);
  }

  const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();
  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  // A file's time as a zip entry's DOS time and date (local time, two
  // seconds a step, from 1980 on).
  function dosTime(date) {
    const year = Math.max(1980, Math.min(2107, date.getFullYear()));
    return {
      time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
      date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
    };
  }

  // The zip of the folder `dir`: stored entries with their CRC-32, the
  // names in UTF-8, the files' modes in the entries' Unix attributes.
  function zip(fs, dir) {
    const encoder = new TextEncoder();
    const parts = [];
    const central = [];
    let offset = 0;
    const all = entries(fs, dir);
    if (all.length > 0xffff) throw new Error('too many files for a zip without its large-archive extension');
    for (const e of all) {
      const name = encoder.encode(e.path + (e.dir ? '/' : ''));
      const stat = fs.stat(e.file);
      const data = e.dir ? new Uint8Array(0) : fs.readFile(e.file);
      if (data.length >= 0xffffffff || offset >= 0xffffffff) throw new Error('the drive is too large for a zip without its large-archive extension');
      const crc = crc32(data);
      const when = dosTime(new Date(stat.mtime));
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 10, true);          // version needed: stored
      local.setUint16(6, 0x0800, true);      // names in UTF-8
      local.setUint16(8, 0, true);           // stored
      local.setUint16(10, when.time, true);
      local.setUint16(12, when.date, true);
      local.setUint32(14, crc, true);
      local.setUint32(18, data.length, true);
      local.setUint32(22, data.length, true);
      local.setUint16(26, name.length, true);
      local.setUint16(28, 0, true);
      const head = new DataView(new ArrayBuffer(46));
      head.setUint32(0, 0x02014b50, true);
      head.setUint16(4, (3 << 8) | 20, true); // made on Unix
      head.setUint16(6, 10, true);
      head.setUint16(8, 0x0800, true);
      head.setUint16(10, 0, true);
      head.setUint16(12, when.time, true);
      head.setUint16(14, when.date, true);
      head.setUint32(16, crc, true);
      head.setUint32(20, data.length, true);
      head.setUint32(24, data.length, true);
      head.setUint16(28, name.length, true);
      head.setUint32(38, ((stat.mode & 0xffff) << 16 | (e.dir ? 0x10 : 0)) >>> 0, true);
      head.setUint32(42, offset, true);
      parts.push(new Uint8Array(local.buffer), name, data);
      central.push(new Uint8Array(head.buffer), name);
      offset += 30 + name.length + data.length;
    }
    const size = central.reduce((n, p) => n + p.length, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, all.length, true);
    end.setUint16(10, all.length, true);
    end.setUint32(12, size, true);
    end.setUint32(16, offset, true);
    return new Blob(parts.concat(central, [new Uint8Array(end.buffer)]), { type: 'application/zip' });
  }

  function save(fs, dir, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(zip(fs, dir));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // Into a folder the person chooses (where the browser has the picker).
  async function writeInto(fs, dir) {
    const handle = await window.showDirectoryPicker({ id: 'quarvel-c', mode: 'readwrite' });
    return copyOut(fs, dir, handle);
  }

  return { load, keep, keepWhileRunning, forget, shown, zip, save, writeInto, crc32 };
})();
