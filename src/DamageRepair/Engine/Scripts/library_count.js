// The number of tracks in the library playlist.
(() => {
    const music = Application('Music');
    return getLibraryPlaylist(music).tracks.length;
})();
