
<script>
/* findbar.js: find bar */
</script>
