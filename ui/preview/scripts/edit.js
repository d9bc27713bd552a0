
<script>
/* edit.js: page shell, document actions, about and update dialogs, feedback (quorel {{VERSION}}, {{EDITION}}) */
</script>
