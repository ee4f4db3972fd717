#pragma once
// Hands memory that was freed back to the system. After a large result set
// is dropped, the allocator keeps its many small blocks for reuse; handing
// them back at a quiet moment keeps the next large request from paying for
// sorting them out, and keeps the resident size down.
namespace vantrel {

void returnFreedMemory();

} // namespace vantrel
