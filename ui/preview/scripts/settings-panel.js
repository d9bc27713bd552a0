
<script>
/* settings-panel.js: settings panel */
</script>
