
<script>
/* scrollbar.js: scrollbar */
</script>
