/* live-edit/state.js */
