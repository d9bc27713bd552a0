/* live-edit/index.js */
