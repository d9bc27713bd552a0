/* live-edit/menu.js */
