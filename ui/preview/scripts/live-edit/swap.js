/* live-edit/swap.js */
