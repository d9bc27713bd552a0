
<script>
/* position.js: reading position */
</script>
