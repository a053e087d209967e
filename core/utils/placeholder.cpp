// Keeps the core library non-empty while the tree is being laid out.
namespace skr_placeholder { int unused = 0; }
