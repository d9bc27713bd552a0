/* live-edit/events.js */
