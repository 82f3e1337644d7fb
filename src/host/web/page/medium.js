// The installer's medium that the person opens or drops onto its page: a
// disc image (.iso), a cue sheet (.cue) with its .bin, or the disc's
// folder. Its files stay File objects of the browser, kept in its
// IndexedDB, and the page is opened again on them (?medium=NAME, one
// program runs per page); the installer finds them in the program's folder
// /opened, read from the Files where it reads them. Nothing is uploaded.
'use strict';

window.QuarvelMedium = (function () {
  const store = window.quarvelStore;

  // A path's parts that may name a file below /opened (no "..", no empty
  // parts, no slashes within a part).
  function safe(path) {
    return path.split('/').filter((p) => p && p !== '.' && p !== '..').join('/');
  }

  // What the installer is given of the files: the folder they came in,
  // else the cue sheet, else the disc image, else the first file (which
  // the installer then names as no medium).
  function chosen(files) {
    const tops = new Set(files.map((f) => f.path.split('/')[0]));
    if (files.some((f) => f.path.includes('/')) && tops.size === 1) return [...tops][0];
    const by = (re) => files.find((f) => re.test(f.path));
    return (by(/\.cue$/i) || by(/\.iso$/i) || files[0]).path;
  }

  async function keep(files) {
    if (!files.length) throw new Error('nothing was chosen');
    const list = files.map((f) => ({ path: safe(f.path), file: f.file })).filter((f) => f.path);
    const name = chosen(list);
    await store((s) => s.put({ name, files: list }, 'medium'));
    location.search = '?medium=' + encodeURIComponent(name);
  }

  // The files of a file input: with the folder they are in where the
  // input takes folders.
  function fromInput(fileList) {
    return Array.from(fileList, (file) => ({ path: file.webkitRelativePath || file.name, file }));
  }

  // The files and folders dropped onto the page.
  async function fromDrop(transfer) {
    const out = [];
    const walk = async (entry, prefix) => {
      if (entry.isFile) {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        out.push({ path: prefix + entry.name, file });
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
          if (!batch.length) break;
          for (const e of batch) await walk(e, prefix + entry.name + '/');
        }
      }
    };
    const entries = Array.from(transfer.items || [], (i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null)).filter((e) => e);
    if (entries.length) for (const e of entries) await walk(e, '');
    else for (const file of transfer.files) out.push({ path: file.name, file });
    return out;
  }

  // Places the kept medium's files in `dir`, each read from its File only
  // where the installer reads it (never whole into memory): the path of the
  // one the installer is given, or null where the browser no longer has
  // them. The bytes read so far are the body's data-medium-read.
  async function load(fs, dir, name, onDemand) {
    const entry = await store((s) => s.get('medium'));
    if (!entry || entry.name !== name) return null;
    let read = 0;
    const counted = (bytes) => {
      read += bytes;
      document.body.dataset.mediumRead = String(read);
    };
    for (const f of entry.files) {
      const file = dir + '/' + f.path;
      const parent = file.slice(0, file.lastIndexOf('/'));
      fs.mkdirTree(parent);
      onDemand(parent, file.slice(file.lastIndexOf('/') + 1), f.file, counted);
    }
    document.body.dataset.mediumBytes = String(entry.files.reduce((n, f) => n + f.file.size, 0));
    return dir + '/' + entry.name;
  }

  return { keep, fromInput, fromDrop, load, safe };
})();
