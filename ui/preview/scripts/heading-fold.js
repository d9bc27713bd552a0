
<script>
/* heading-fold.js: heading fold */
</script>
