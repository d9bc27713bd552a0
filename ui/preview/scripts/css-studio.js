
<script>
/* css-studio.js: colour editor */
</script>
