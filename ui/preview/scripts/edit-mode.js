
<script>
/* edit-mode.js: source edit mode and pane synchronisation */
</script>
