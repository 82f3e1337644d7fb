// The installer page's buttons for drive C: (drive.js): saved as a .zip,
// written into a folder the person chooses where the browser has a folder
// picker, or emptied.
'use strict';

(function () {
  const drive = window.QuarvelDrive;
  const say = (text) => {
    document.getElementById('message').textContent = text;
  };
  const ready = () => Module.FS && Module.FS.analyzePath('/c').exists;

  document.getElementById('save-zip').addEventListener('click', () => {
    if (!ready()) return say('Drive C: is not read yet');
    try {
      drive.save(Module.FS, '/c', 'quarvel-drive-c.zip');
      say('Drive C: is saved as quarvel-drive-c.zip');
    } catch (e) {
      say('Drive C: could not be saved: ' + e.message);
    }
  });

  const folder = document.getElementById('save-folder');
  if (typeof window.showDirectoryPicker === 'function') {
    folder.hidden = false;
    folder.addEventListener('click', () => {
      if (!ready()) return say('Drive C: is not read yet');
      drive.writeInto(Module.FS, '/c').then((n) => say(`Drive C: is written into the folder you chose (${n} files)`),
        (e) => say(e.name === 'AbortError' ? 'No folder was chosen' : 'Drive C: could not be written there: ' + e.message));
    });
  }

  document.getElementById('forget').addEventListener('click', () => {
    drive.forget().then(() => say('Drive C: is emptied in this browser; reload the page to install again'),
        (e) => say('Drive C: could not be emptied: ' + e.message));
  });
})();
