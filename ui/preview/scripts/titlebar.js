
<script>
/* titlebar.js: title bar and colour editor entry */
</script>
