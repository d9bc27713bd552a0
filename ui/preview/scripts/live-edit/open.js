/* live-edit/open.js */
