/* live-edit/commit.js */
