
<script>
/* wordcount.js: word count */
</script>
