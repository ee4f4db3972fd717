// The unit that carries the test programs' precompiled header set
// (cmake/VantrelPch.cmake): an executable, because test programs are.
int main()
{
    return 0;
}
