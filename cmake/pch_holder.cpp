// The unit that carries a library's precompiled header set
// (cmake/VantrelPch.cmake); it holds no code.
