// The browser's IndexedDB store of what the person opened or dropped onto a
// page (an FLI, a medium's File objects), kept until the page is opened
// again on it. Both pages load it first.
'use strict';

window.quarvelStore = function (operation) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('quarvel', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('files');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('files', 'readwrite');
      const request = operation(tx.objectStore('files'));
      tx.oncomplete = () => resolve(request.result);
      tx.onerror = () => reject(tx.error);
    };
  });
};
