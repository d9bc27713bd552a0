/* live-edit/source.js */
