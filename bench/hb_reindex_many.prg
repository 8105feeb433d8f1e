/*
 * hb_reindex_many: the Harbour side of the benchmark of tabledb maintain
 * --reindex all over many small tables of one directory.  One process
 * opens every table of DIR (*.DBF) exclusively with DBFCDX, rebuilds its
 * structural CDX (ordListRebuild()) and closes it, as a Harbour shop's
 * hand-written nightly loop does; it prints "N tables" and exits 0, or
 * names the first table it could not open and exits 2.
 *
 * Harbour is not in Debian: build it where Harbour 3.2 is installed with
 *     hbmk2 bench/hb_reindex_many.prg -o<BUILD_DIR>/bin/hb_reindex_many
 * and bench/run.sh times it (HB_REINDEX_MANY names another place);
 * without it the benchmark estimates this program's time from hbcheck.
 */
REQUEST HB_GT_CGI_DEFAULT
REQUEST DBFCDX, DBFFPT

PROCEDURE Main( cDir )
   LOCAL aFile, cTable, nDone := 0

   IF Empty( cDir )
      OutErr( "usage: hb_reindex_many DIR" + hb_eol() )
      ErrorLevel( 2 )
      RETURN
   ENDIF
   /* The tables' files are named in upper case, as the benchmark writes them. */
   Set( _SET_FILECASE, "UPPER" )
   FOR EACH aFile IN Directory( hb_DirSepAdd( cDir ) + "*.DBF" )
      cTable := hb_DirSepAdd( cDir ) + aFile[ 1 ]
      dbUseArea( .T., "DBFCDX", cTable, "T", .F., .F. )
      IF NetErr() .OR. ! Used()
         OutErr( "cannot open " + cTable + hb_eol() )
         ErrorLevel( 2 )
         RETURN
      ENDIF
      ordListRebuild()
      dbCloseArea()
      nDone++
   NEXT
   OutStd( hb_ntos( nDone ) + " tables" + hb_eol() )
RETURN
