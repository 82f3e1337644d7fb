// The page of a program (quarvel-fli on index.html, quarvel-install on
// install.html, as the body's data-program names it): the program's picture
// on the canvas, its sound through Web Audio once the person has pressed a
// key or clicked, the keys as the scripts name them and the pointer over
// the picture. The program finds this side as Module.quarvelPage.
'use strict';

var Module = (function () {
  const canvas = document.getElementById('screen');
  // The picture is opaque, and drawn as soon as it comes rather than in
  // step with the page's other changes: the browser then neither blends it
  // nor keeps a copy of it for the next frame of the page.
  const context = canvas.getContext('2d', { alpha: false, desynchronized: true });
  // The picture at the program's size, before it is enlarged.
  const own = document.createElement('canvas');
  const ownContext = own.getContext('2d', { alpha: false });
  const messageLine = document.getElementById('message');
  // The picture with its message line, which goes fullscreen as one.
  const picture = document.getElementById('picture');
  const soundNote = document.getElementById('sound-note');
  const keys = [];
  const complaints = [];  // what the program said on its standard error
  const params = new URLSearchParams(location.search);
  const installer = document.body.dataset.program === 'quarvel-install';
  // The installer's drive C: (drive.js), kept in the browser.
  const driveC = installer ? window.QuarvelDrive : null;
  let stopKeeping = () => {};  // ends the keeps while the installer runs

  // The browser's key names that differ from the scripts' names.
  const keyNames = {
    Enter: 'Enter', Escape: 'Esc', Backspace: 'Backspace', Tab: 'Tab', Delete: 'Del', Insert: 'Ins',
    Home: 'Home', End: 'End', ArrowLeft: 'Left', ArrowRight: 'Right', ArrowUp: 'Up', ArrowDown: 'Down',
    PageUp: 'PgUp', PageDown: 'PgDn', ' ': 'Space',
  };

  let sound = null;       // the AudioContext, from the first key or click on
  let soundAt = 0;        // where the next piece of sound starts, in its time

  function startSound() {
    if (!sound) {
      // Web Audio's larger buffers (about 20 ms) wake its threads half as
      // often as its smallest; the sound is handed over ahead of them.
      sound = new AudioContext({ latencyHint: 'playback' });
      sound.addEventListener('statechange', () => {
        document.body.dataset.sound = sound.state;
      });
    }
    if (sound.state !== 'running') sound.resume();
    soundNote.hidden = true;
  }

  // The window's own keys: they act on the page and never reach the program.
  function hostKey(e) {
    if (e.key === 'Pause' || (e.altKey && (e.key === 'p' || e.key === 'P'))) return 'HostPause';
    if (!e.altKey) return null;
    if (e.key === 'm' || e.key === 'M') return 'HostMute';
    if (e.key === 'ArrowUp') return 'HostVolumeUp';
    if (e.key === 'ArrowDown') return 'HostVolumeDown';
    if (e.key === 's' || e.key === 'S') return 'HostScreenshot';
    if (e.key === 'Enter') return 'HostFullscreen';
    return null;
  }

  document.addEventListener('keydown', (e) => {
    startSound();
    const host = hostKey(e);
    if (host === 'HostFullscreen') {
      // Only the key's own event may ask the browser for fullscreen.
      if (document.fullscreenElement) document.exitFullscreen();
      else if (picture.requestFullscreen) picture.requestFullscreen();
      e.preventDefault();
      return;
    }
    if (host) {
      keys.push(host);
      e.preventDefault();
      return;
    }
    let name = keyNames[e.key] || (/^F([1-9]|1[0-2])$/.test(e.key) ? e.key : null);
    if (!name && e.key.length === 1 && e.key.charCodeAt(0) < 128 && !e.ctrlKey && !e.altKey && !e.metaKey) name = e.key;
    if (name) {
      keys.push(name);
      e.preventDefault();
    }
  });
  document.addEventListener('pointerdown', startSound);
  // The pointer over the picture, for the program's mouse: where on the
  // canvas's box and the buttons held (a click also ends the program's last
  // screen, as in the window). A pointer pressed on the picture stays the
  // program's until it is released, also outside the picture's frame,
  // where it holds at the frame's edge.
  function pointer(e) {
    const r = canvas.getBoundingClientRect();
    keys.push(`Pointer ${(e.clientX - r.left).toFixed(2)} ${(e.clientY - r.top).toFixed(2)} ${r.width.toFixed(2)} ${r.height.toFixed(2)} ${e.buttons & 7}`);
  }
  canvas.addEventListener('pointerdown', (e) => {
    canvas.setPointerCapture(e.pointerId);
    pointer(e);
  });
  canvas.addEventListener('pointermove', pointer);
  canvas.addEventListener('pointerup', pointer);
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('dblclick', () => {
    if (picture.requestFullscreen) picture.requestFullscreen();
  });

  // The picture at its own size, drawn enlarged by the whole factors sx
  // and sy without smoothing.
  function draw(image, sx, sy) {
    const width = image.width * sx, height = image.height * sy;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    if (own.width !== image.width || own.height !== image.height) {
      own.width = image.width;
      own.height = image.height;
    }
    ownContext.putImageData(image, 0, 0);
    context.imageSmoothingEnabled = false;
    context.drawImage(own, 0, 0, width, height);
    if (!canvas.dataset.firstAt) canvas.dataset.firstAt = String(performance.now());
    canvas.dataset.picture = image.width + 'x' + image.height;
    canvas.dataset.pictures = String(Number(canvas.dataset.pictures || 0) + 1);
  }
  let waiting = null;  // the picture that came while the page was hidden
  document.addEventListener('visibilitychange', () => {
    if (document.hidden || !waiting) return;
    draw(...waiting);
    waiting = null;
  });

  let area = null;  // the picture's area (pictureArea), until the box changes
  new ResizeObserver(() => {
    area = null;
  }).observe(canvas);
  window.addEventListener('resize', () => {
    area = null;
  });

  // The message line over the foot of the picture, as the window draws it:
  // a program's note fades after a while (a short one after 2.5 s, a long
  // one after 8 s, in six steps over 0.6 s), a note kept while a state
  // lasts (paused) comes back once a later one has faded, and what the
  // page itself says stays.
  const holds = { short: 2500, long: 8000, kept: Infinity, page: Infinity };
  let fading = null;
  let keptNote = '';
  function note(text, kind) {
    if (kind === 'kept') keptNote = text;
    clearTimeout(fading);
    messageLine.textContent = text;
    messageLine.classList.remove('faded');
    const hold = holds[kind];
    if (hold === Infinity) return;
    fading = setTimeout(() => {
      messageLine.classList.add('faded');
      fading = setTimeout(() => {
        if (keptNote) note(keptNote, 'kept');
      }, 600);
    }, hold);
  }
  function say(text) {
    note(text, 'page');
  }

  // A file the person opens or drops: kept in the browser's IndexedDB, and
  // the page opened again to play it (one program runs per page).
  const store = window.quarvelStore;
  async function play(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    await store((files) => files.put({ name: file.name, bytes }, 'opened'));
    location.search = '?open=' + encodeURIComponent(file.name);
  }
  const openInput = document.getElementById('open');
  if (openInput && !installer) {
    openInput.addEventListener('change', (e) => {
      if (e.target.files.length) play(e.target.files[0]).catch((err) => say('Cannot open the file: ' + err));
    });
  }
  document.addEventListener('dragover', (e) => e.preventDefault());
  // The installer's own medium (medium.js): opened through the page's
  // inputs or dropped onto it.
  const medium = installer ? window.QuarvelMedium : null;
  if (medium) {
    const take = (files) => medium.keep(files).catch((err) => say('Cannot open the medium: ' + err.message));
    for (const id of ['open-medium', 'open-folder']) {
      document.getElementById(id).addEventListener('change', (e) => {
        if (e.target.files.length) take(medium.fromInput(e.target.files));
      });
    }
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      medium.fromDrop(e.dataTransfer).then(take, (err) => say('Cannot read what was dropped: ' + err.message));
    });
  } else {
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      if (e.dataTransfer.files.length) play(e.dataTransfer.files[0]).catch((err) => say('Cannot open the file: ' + err));
    });
  }

  // The DOS command line: the intro, unless the address gives another
  // (?dos=MAD%20AKT1.FLI), in the medium's folder D:\ANI.
  // An opened file is played from the page's folder /opened, which becomes
  // a DOS drive of its own.
  const opened = params.get('open');
  const dosArgs = opened ? ['/opened/' + opened.replace(/[\/]/g, '_')]
    : params.has('dos') ? params.get('dos').split(/\s+/).filter((a) => a) : ['intro.dat'];

  // A run the address describes whole (?args=["--headless", ...]): the same
  // host options as the command line's, with ?input= as the file
  // /input.txt for --input; its outputs go to /out/, and the page marks its
  // end (data-exit) so that they can be read back.
  const hostArgs = params.has('args') ? JSON.parse(params.get('args')) : null;

  // The installer: the bundled demo medium, its drive C: the folder /c,
  // which holds what the browser keeps of it.
  // The medium the person opened (?medium=NAME) is in /opened.
  const mediumName = medium && params.has('medium') ? medium.safe(params.get('medium')) : '';
  const programArgs = installer ? ['--medium', mediumName ? '/opened/' + mediumName : '/medium', '--drive', 'C=/c']
    : ['--drive', 'D=/medium,ro', '--cwd', 'D:\\ANI', '--'].concat(dosArgs);

  return {
    arguments: hostArgs || programArgs,
    preRun: [() => {
      const fs = Module.FS;
      fs.mkdir('/out');
      // A described run's drives below /out are made for it, as the caller
      // of the command line makes them.
      if (hostArgs) {
        hostArgs.forEach((a, i) => {
          const m = hostArgs[i - 1] === '--drive' && /^[A-Za-z]=(\/out\/[^,]+)/.exec(a);
          if (m) fs.mkdirTree(m[1]);
        });
      }
      if (mediumName && !hostArgs) {
        Module.addRunDependency('medium');
        fs.mkdir('/opened');
        medium.load(fs, '/opened', mediumName, Module.quarvelFileOnDemand).then((at) => {
          if (!at) say('The medium ' + mediumName + ' is no longer kept in this browser: open it again.');
          Module.removeRunDependency('medium');
        }, (err) => {
          say('Cannot read the medium ' + mediumName + ' back: ' + err.message);
          Module.removeRunDependency('medium');
        });
      }
      if (driveC && !hostArgs) {
        fs.mkdir('/c');
        Module.addRunDependency('drive C');
        driveC.load(fs, '/c').then((count) => {
          driveC.shown(fs, '/c', count);
          stopKeeping = driveC.keepWhileRunning(fs, '/c', (err) => say('Drive C: could not be kept in this browser: ' + err));
          Module.removeRunDependency('drive C');
        }, (err) => {
          say('Drive C: cannot be read back from this browser (' + err + '): the installer starts on an empty one');
          Module.removeRunDependency('drive C');
        });
      }
      if (params.has('input')) fs.writeFile('/input.txt', params.get('input'));
      if (opened) {
        // The program starts once the file is in place.
        Module.addRunDependency('opened');
        store((files) => files.get('opened')).then((entry) => {
          fs.mkdir('/opened');
          if (entry) fs.writeFile(dosArgs[0], entry.bytes);
          else say('The file ' + opened + ' is no longer kept in this browser: open it again.');
          Module.removeRunDependency('opened');
        }, (err) => {
          say('Cannot read the opened file back: ' + err);
          Module.removeRunDependency('opened');
        });
      }
    }],
    // A run without the window has ended: its status. The page stays as it
    // is (the runtime calls quit also when the program first waits for the
    // browser).
    // A program that could not start opens no window: its first complaint
    // stays on the message line (not the pointer to --help after it).
    onExit: (status) => {
      document.body.dataset.exit = String(status);
      if (status !== 0 && !hostArgs && !document.body.dataset.ended && complaints.length) {
        const program = installer ? 'quarvel-install' : 'quarvel-fli';
        // The medium as the person named it, not as the page's folder.
        const why = complaints[0].replace(program + ': ', '').replace('--medium /opened/', '').replace(/([^.!?])$/, '$1.');
        say((installer ? 'The installer' : 'The player') + ' could not start: ' + why +
          (installer ? ' Open another medium, or reload the page for the demo.' : ''));
      }
    },
    quit: () => {},
    print: (text) => console.log(text),
    printErr: (text) => {
      complaints.push(text);
      console.warn(text);
      say(text);
    },
    onAbort: (what) => say((installer ? 'The installer' : 'The player') + ' stopped: ' + what),
    quarvelPage: {
      // The picture at its own size, to be enlarged by the whole factors sx
      // and sy. While the page is hidden nothing is drawn: the last picture
      // waits until it is shown again.
      picture(rgba, pictureWidth, pictureHeight, sx, sy) {
        const image = new ImageData(new Uint8ClampedArray(rgba), pictureWidth, pictureHeight);
        if (document.hidden) {
          waiting = [image, sx, sy];
          return;
        }
        waiting = null;
        draw(image, sx, sy);
      },
      // The picture's area in the display's pixels, measured again only
      // when the canvas's box or the display's pixels change (the program
      // asks at every retrace).
      pictureArea() {
        if (!area) {
          const r = canvas.getBoundingClientRect();
          area = [Math.round(r.width * devicePixelRatio), Math.round(r.height * devicePixelRatio)];
        }
        return area;
      },
      // A piece of the sound, its two channels from -1 to 1.
      audio(left, right, rate) {
        if (!sound || sound.state !== 'running') return;
        const buffer = sound.createBuffer(2, left.length, rate);
        buffer.copyToChannel(left, 0);
        buffer.copyToChannel(right, 1);
        const source = sound.createBufferSource();
        source.buffer = buffer;
        source.connect(sound.destination);
        // A short lead, started again after a gap or when too far ahead.
        const now = sound.currentTime;
        if (soundAt < now + 0.01 || soundAt > now + 0.5) soundAt = now + 0.05;
        source.start(soundAt);
        soundAt += buffer.duration;
        document.body.dataset.soundFrames = String(Number(document.body.dataset.soundFrames || 0) + buffer.length);
      },
      nextKey() {
        return keys.length ? keys.shift() : null;
      },
      // A note of the program: 'short', 'long', 'kept' (until let go) or
      // 'let-go' (the kept note goes, this one is a short one).
      message(text, kind) {
        if (kind === 'let-go') {
          keptNote = '';
          kind = 'short';
        }
        note(text, kind);
      },
      title(text) {
        document.title = text;
      },
      // The program has ended and its last screen stays: when, for the
      // benchmark of the page's pace.
      // Drive C: is kept in the browser then.
      held() {
        document.body.dataset.heldAt = String(performance.now());
        if (driveC && !hostArgs) driveC.keep(Module.FS, '/c').catch((err) => say('Drive C: could not be kept in this browser: ' + err));
      },
      // The window has closed: the program has ended.
      ended() {
        document.body.dataset.ended = '1';
        if (driveC && !hostArgs) {
          stopKeeping();
          document.title = 'quarvel-install';
          driveC.keep(Module.FS, '/c').then(() => say('The installer has ended; drive C: stays in this browser. Reload the page to run it again.'),
            (err) => say('Drive C: could not be kept in this browser: ' + err));
        } else {
          say('The player has ended. Reload the page to play the intro again.');
        }
      },
    },
  };
})();

window.addEventListener('error', (e) => {
  document.getElementById('message').textContent = 'The page failed: ' + e.message;
});
