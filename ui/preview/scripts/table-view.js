
<script>
/* table-view.js: table viewer */
</script>
