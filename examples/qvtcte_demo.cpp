#include <iostream>

int main()
{
    std::cout << "qvtCTe\n";
    return 0;
}
