/* The launcher's constants and payload in a section of their own after
   every other section the code refers to, so that a launcher written from
   a template can grow it without moving code or data. Added to the
   linker's own script (INSERT), not in place of it. */
SECTIONS
{
  .payload BLOCK(__section_alignment__) : { *(.payload) }
}
INSERT AFTER .tls;
