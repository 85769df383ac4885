// Prints one lumoarray run's worth of bytes and nothing else: the yardstick
// for the console program's whole-process time.
#include <iostream>

int main()
{
    std::cout << "\n"
                 "F 6 0 3 7 4 1 0 0 \n0 0 2 0 9 0 0 0 0 \n0 0 0 0 2 0 9 9 1 \n"
                 "6 0 0 0 0 0 0 8 0 \n2 9 9 8 0 0 5 0 0 \n0 0 0 0 1 8 0 0 I \n"
                 "0 0 1 7 0 1 0 5 0 \n0 0 0 0 0 8 0 0 0 \n2 1 0 1 0 4 0 0 0 \n\n";
    for (int picture = 0; picture < 2; picture++) {
        for (int r = 0; r < 9; r++)
            std::cout << std::endl << " 0   0   0   0   0   0   3   2   1  ";
        std::cout << "\n\n";
        if (picture == 0)
            std::cout << "THERE IS NO VALID PATH!\n\n";
    }
    std::cout << "Press any key to continue . . . \n";
    return 0;
}
